#pragma once

#include "platform/async/once_result.h"
#include "platform/webrtc/media_stream.h"
#include "services/device_choice.h"
#include "services/local_stream_handle.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QSize>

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

    // The devices the user chose: asked for (as preferences, so a missing one gives
    // the default) at the next capture; the speaker at once.
    DeviceChoice deviceChoice() const { return _deviceChoice; }
    void setDeviceChoice(const DeviceChoice &choice);
    // The picture size of the video sent: asked of the camera at its next capture
    // (it gives its nearest), and what every picture sent, the camera's or a shared
    // screen's, is scaled into.
    QSize videoSize() const { return _videoSize; }
    void setVideoSize(QSize size) { _videoSize = size; }
    // The device of `kind` in use now (a running track's, else the chosen one).
    QString deviceInUse(const QString &kind) const;
    // Makes `deviceId` the device of `kind` ("videoinput", "audioinput",
    // "audiooutput"): a running camera or microphone is captured anew from it and
    // takes the old track's place in the local stream (keeping its on/off state).
    // Returns the old track, still running, for the caller to stop once nothing
    // sends it any more; null when nothing was replaced. `remember` false keeps the
    // user's choice as it is (a fallback). Fails with the capture's error, or a
    // StateError for an unknown kind; the old track then stays.
    QCoro::Task<webrtc::TrackPtr> useDevice(QString kind, QString deviceId, bool remember);
    // Ends the track of `kind` as if it had ended by itself (no device of its kind is
    // left): it stops and its control turns off (trackEnded).
    void endDeviceTrack(const QString &kind);

    // The media state the others see: {"audioEnabled", "videoEnabled", "screenSharing", "rotation"}.
    QJsonObject mediaState() const;

    // Stops every track and returns to the initial state; a capture under way is
    // released when it arrives.
    void release();

signals:
    // A track ended by itself (device unplugged, share revoked); its state is off by
    // now. `source` is "camera", "microphone" or "screen".
    void trackEnded(const QString &source);
    // The device of `kind` in use is gone from the system (the speaker: the chosen
    // one). The owner falls back to the default with useDevice, or ends the track.
    void deviceLost(const QString &kind);

private:
    QCoro::Task<webrtc::StreamPtr> _requestLocalStream();
    QCoro::Task<webrtc::StreamPtr> _maybeNormalizePortraitMobileWebStream(webrtc::StreamPtr stream);
    QJsonObject _buildMediaConstraints() const;
    QJsonObject _buildVideoConstraints() const;
    void _addVideoSize(QJsonObject &constraints) const;
    static QJsonObject _videoTrackSettings(const webrtc::StreamPtr &stream);
    static webrtc::TrackPtr _firstTrack(const QList<webrtc::TrackPtr> &tracks);
    void _watchForEnd(const webrtc::TrackPtr &track, const QString &source);
    void _handleTrackEnded(const webrtc::TrackPtr &track, const QString &source);
    void _checkDevicesInUse();
    webrtc::TrackPtr _trackOf(const QString &kind) const;

    webrtc::MediaDevices *_mediaDevices = nullptr;
    webrtc::StreamPtr _localStream;
    std::optional<LocalStreamHandle> _localStreamHandle;
    webrtc::StreamPtr _screenShareStream;
    int _localRotation = 0;
    DeviceChoice _deviceChoice;
    QSize _videoSize = webrtc::defaultVideoSize;
    QSet<QString> _switchingKinds;
    bool _cameraEnabled = true;
    std::optional<OnceResult<webrtc::StreamPtr>> _previewCapture;
    // Counts releases, so a capture that finishes after one is released, not kept.
    int _generation = 0;
};

} // namespace corvane
