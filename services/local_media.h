#pragma once

#include "platform/async/once_result.h"
#include "platform/webrtc/media_stream.h"
#include "services/local_stream_orientation_adapter_stub.h"

#include <QJsonObject>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

namespace webrtc {
class MediaDevices;
}

// The user's own camera, microphone and screen for one visit of a room. The tracks
// outlive every conference session: a rejoin publishes the very same tracks again,
// and only release() stops them.
class LocalMedia : public QObject {
    Q_OBJECT

public:
    // Without media devices any capture fails.
    explicit LocalMedia(webrtc::MediaDevices *mediaDevices, QObject *parent = nullptr);

    // The first call captures camera and microphone; later calls, and calls while
    // that capture runs, get the same stream until release().
    QCoro::Task<webrtc::StreamPtr> prepareLocalPreview();
    webrtc::StreamPtr localStream() const { return _localStream; }
    webrtc::StreamPtr screenShareStream() const { return _screenShareStream; }
    int localRotation() const { return _localRotation; }

    bool cameraEnabled() const { return _cameraEnabled; }
    void setCameraEnabled(bool enabled);
    bool isMicrophoneEnabled() const;
    void setMicrophoneEnabled(bool enabled);

    webrtc::TrackPtr cameraTrack() const;
    webrtc::TrackPtr microphoneTrack() const;
    // What the one video producer sends now: the screen while it is shared, else the
    // camera while it is on, else nothing.
    webrtc::TrackPtr publishedVideoTrack() const;
    // The producer's source name for publishedVideoTrack(): "screen" or "webcam".
    QString publishedVideoSource() const;

    // Captures the screen. False when a share is already under way or began while
    // this one was asked for (the late capture is released).
    QCoro::Task<bool> startScreenCapture();
    // Ends the share in the state (the caller stops publishing it first) and returns
    // the stream for the caller to dispose of.
    webrtc::StreamPtr takeScreenShare();
    static QCoro::Task<> disposeStream(webrtc::StreamPtr stream);

    // The media state the others see: {"audioEnabled", "videoEnabled", "screenSharing", "rotation"}.
    QJsonObject mediaState() const;

    // Stops every track and returns to the initial state; a capture under way is
    // released when it arrives.
    void release();

signals:
    // A track ended by itself (device unplugged, share revoked); its state is off by
    // now. `source` is "camera", "microphone" or "screen".
    void trackEnded(const QString &source);

private:
    QCoro::Task<webrtc::StreamPtr> _requestLocalStream();
    QCoro::Task<webrtc::StreamPtr> _maybeNormalizePortraitMobileWebStream(webrtc::StreamPtr stream);
    static QJsonObject _buildMediaConstraints();
    static QJsonObject _buildVideoConstraints();
    static QJsonObject _videoTrackSettings(const webrtc::StreamPtr &stream);
    static webrtc::TrackPtr _firstTrack(const QList<webrtc::TrackPtr> &tracks);
    void _watchForEnd(const webrtc::TrackPtr &track, const QString &source);
    void _handleTrackEnded(const webrtc::TrackPtr &track, const QString &source);

    webrtc::MediaDevices *_mediaDevices = nullptr;
    webrtc::StreamPtr _localStream;
    std::optional<LocalStreamHandle> _localStreamHandle;
    webrtc::StreamPtr _screenShareStream;
    int _localRotation = 0;
    bool _cameraEnabled = true;
    std::optional<OnceResult<webrtc::StreamPtr>> _previewCapture;
    // Counts releases, so a capture that finishes after one is released, not kept.
    int _generation = 0;
};

} // namespace corvane
