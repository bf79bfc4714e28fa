// Local media: the one capture of camera and microphone per visit, switching them
// on and off, and telling the others.
#include "services/mediasoup_service.h"

#include "platform/async/errors.h"
#include "platform/console.h"
#include "platform/socketio/socket.h"
#include "platform/webrtc/media_devices.h"

#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

namespace corvane {

QJsonObject MediasoupService::_buildVideoConstraints()
{
    return QJsonObject{{QStringLiteral("facingMode"), QStringLiteral("user")}};
}

QJsonObject MediasoupService::_buildMediaConstraints()
{
    return QJsonObject{{QStringLiteral("audio"), true}, {QStringLiteral("video"), _buildVideoConstraints()}};
}

webrtc::TrackPtr MediasoupService::_firstTrack(const QList<webrtc::TrackPtr> &tracks)
{
    return tracks.isEmpty() ? nullptr : tracks.first();
}

QJsonObject MediasoupService::_videoTrackSettings(const webrtc::StreamPtr &stream)
{
    const webrtc::TrackPtr track = stream ? _firstTrack(stream->videoTracks()) : nullptr;
    return track ? track->settings() : QJsonObject();
}

webrtc::TrackPtr MediasoupService::_cameraVideoTrack() const
{
    return _localStream ? _firstTrack(_localStream->videoTracks()) : nullptr;
}

QCoro::Task<webrtc::StreamPtr> MediasoupService::_requestLocalStream()
{
    if (!_mediaDevices)
        throw StateError(QStringLiteral("No media devices are available."));
    QCoro::Task<webrtc::StreamPtr> capture = _mediaDevices->getUserMedia(_buildMediaConstraints());
    webrtc::StreamPtr stream = co_await std::move(capture);
    consoleLine(QStringLiteral("MediasoupService: Local video settings: ") +
                QString::fromUtf8(QJsonDocument(_videoTrackSettings(stream)).toJson(QJsonDocument::Compact)));
    co_return stream;
}

QCoro::Task<webrtc::StreamPtr> MediasoupService::_maybeNormalizePortraitMobileWebStream(webrtc::StreamPtr stream)
{
    co_return stream;
}

QCoro::Task<webrtc::StreamPtr> MediasoupService::prepareLocalPreview()
{
    // Copies, not the member itself: g++ 12 moves from a member named in co_return.
    if (_localStream)
        co_return webrtc::StreamPtr(_localStream);
    // A second caller while the capture runs shares it, so no captured stream is left
    // without an owner.
    if (_previewCapture) {
        OnceResult<webrtc::StreamPtr> running = *_previewCapture;
        co_return co_await running;
    }
    OnceResult<webrtc::StreamPtr> capture;
    _previewCapture = capture;
    const QPointer<MediasoupService> self(this);
    const int generation = _generation;
    try {
        // Each task is a named local: g++ 12 destroys temporaries inside co_await twice.
        QCoro::Task<webrtc::StreamPtr> requesting = _requestLocalStream();
        webrtc::StreamPtr captured = co_await std::move(requesting);
        QCoro::Task<webrtc::StreamPtr> normalizing = _maybeNormalizePortraitMobileWebStream(captured);
        captured = co_await std::move(normalizing);
        QCoro::Task<LocalStreamHandle> adapting = blurLocalWebcamBackground(captured);
        LocalStreamHandle handle = co_await std::move(adapting);
        if (!self || generation != _generation) {
            // The visit ended while the camera was opening: release what arrived late.
            QCoro::Task<> releasing = handle.dispose();
            co_await std::move(releasing);
            throw StateError(QStringLiteral("The conference service was closed while the camera was opening."));
        }
        _previewCapture.reset();
        _localRotation = 0;
        _localStreamHandle = handle;
        _localStream = handle.stream;
        _cameraEnabled = !_localStream->videoTracks().isEmpty();
        consoleLine(QStringLiteral("MediasoupService: Got local stream: ") + _localStream->id());
        capture.complete(_localStream);
        co_return webrtc::StreamPtr(_localStream);
    } catch (...) {
        if (self && generation == _generation)
            _previewCapture.reset();
        capture.fail(std::current_exception());
        throw;
    }
}

bool MediasoupService::isMicrophoneEnabled() const
{
    if (!_localStream)
        return false;
    const auto tracks = _localStream->audioTracks();
    return std::any_of(tracks.cbegin(), tracks.cend(), [](const webrtc::TrackPtr &track) { return track->enabled(); });
}

QCoro::Task<> MediasoupService::setMicrophoneEnabled(bool enabled)
{
    if (_localStream) {
        for (const webrtc::TrackPtr &track : _localStream->audioTracks())
            track->setEnabled(enabled);
    }
    QCoro::Task<> syncing = _syncPeerMediaState();
    co_await std::move(syncing);
}

QCoro::Task<> MediasoupService::setCameraEnabled(bool enabled)
{
    const webrtc::TrackPtr track = _cameraVideoTrack();
    _cameraEnabled = enabled && track;
    if (track)
        track->setEnabled(enabled);
    const QPointer<MediasoupService> self(this);
    QCoro::Task<> applying = _applyPublishedVideoTrack();
    co_await std::move(applying);
    if (!self)
        co_return;
    QCoro::Task<> syncing = _syncPeerMediaState();
    co_await std::move(syncing);
}

QCoro::Task<> MediasoupService::_syncPeerMediaState()
{
    if (!isConnected())
        co_return;
    _socket->emitEvent(QStringLiteral("updatePeerMediaState"),
                       QJsonObject{{QStringLiteral("audioEnabled"), isMicrophoneEnabled()},
                                   {QStringLiteral("videoEnabled"), _cameraEnabled},
                                   {QStringLiteral("screenSharing"), _screenShareStream != nullptr},
                                   {QStringLiteral("rotation"), _localRotation}});
}

} // namespace corvane
