// Screen sharing: the screen takes the camera's place on the one video producer.
#include "services/mediasoup_service.h"

#include "platform/async/errors.h"
#include "platform/webrtc/media_devices.h"

#include <QPointer>

namespace corvane {

// Runs a screen share from capture to release, with _screenShareStream set exactly while a share
// is held. Starting captures first, checks that the result is still wanted, stores it and then
// switches the published track. Stopping clears the member, switches the track and only then
// disposes of the capture. Both finish by telling local listeners and then the other participants.
webrtc::TrackPtr MediasoupService::_screenShareVideoTrack() const
{
    return _screenShareStream ? _firstTrack(_screenShareStream->videoTracks()) : nullptr;
}

QCoro::Task<> MediasoupService::startScreenShare()
{
    if (_screenShareStream)
        co_return;
    if (!_mediaDevices)
        throw StateError(QStringLiteral("No media devices are available."));
    const QPointer<MediasoupService> self(this);
    // Remembered so that a capture granted late can be recognised: if _generation has moved on
    // during the wait, the stream belongs to an earlier visit.
    const int generation = _generation;
    QCoro::Task<webrtc::StreamPtr> capturing =
        _mediaDevices->getDisplayMedia(QJsonObject{{QStringLiteral("audio"), false}, {QStringLiteral("video"), true}});
    webrtc::StreamPtr stream = co_await std::move(capturing);
    // The order matters: self is tested first, because the tests after it read members.
    if (!self || generation != _generation || _screenShareStream || stream->videoTracks().isEmpty()) {
        // Nothing may own a capture that arrives after the visit ended, or a second one
        // that raced the first.
        const bool empty = stream->videoTracks().isEmpty();
        QCoro::Task<> disposing = _disposeStream(stream);
        co_await std::move(disposing);
        // The user hears of an empty capture only after it was released; a late or second one is
        // dropped without an error.
        if (empty)
            throw StateError(QStringLiteral("Screen share did not provide a video track."));
        co_return;
    }
    _screenShareStream = stream;
    QCoro::Task<> applying = _applyPublishedVideoTrack();
    co_await std::move(applying);
    if (!self)
        co_return;
    _notifyLocalScreenShareStateChanged();
    QCoro::Task<> syncing = _syncPeerMediaState();
    co_await std::move(syncing);
}

QCoro::Task<> MediasoupService::stopScreenShare()
{
    if (!_screenShareStream)
        co_return;
    // The member is cleared before the first wait, so _screenShareVideoTrack() gives null during
    // the switch and a second stop returns at the top.
    const webrtc::StreamPtr stream = std::exchange(_screenShareStream, nullptr);
    const QPointer<MediasoupService> self(this);
    QCoro::Task<> applying = _applyPublishedVideoTrack();
    co_await std::move(applying);
    // Only now: the sender must never hold a stopped screen track.
    QCoro::Task<> disposing = _disposeStream(stream);
    co_await std::move(disposing);
    if (!self)
        co_return;
    _notifyLocalScreenShareStateChanged();
    QCoro::Task<> syncing = _syncPeerMediaState();
    co_await std::move(syncing);
}

QCoro::Task<> MediasoupService::_disposeStream(webrtc::StreamPtr stream)
{
    for (const webrtc::TrackPtr &track : stream->tracks()) {
        // Each track has its own try, so one that fails to stop does not keep the others running
        // or the stream from being disposed of.
        try {
            QCoro::Task<> stopping = track->stop();
            co_await std::move(stopping);
        } catch (const std::exception &error) {
            qWarning("A screen track did not stop: %s", qPrintable(displayTextOf(error)));
        }
    }
    QCoro::Task<> releasing = stream->dispose();
    co_await std::move(releasing);
}

void MediasoupService::_notifyLocalScreenShareStateChanged()
{
    if (_onLocalScreenShareStateChanged)
        _onLocalScreenShareStateChanged(_screenShareStream != nullptr);
}

} // namespace corvane
