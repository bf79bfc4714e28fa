// Local media as the meeting sees it: capturing, switching camera, microphone and
// screen, publishing the change and telling the others.
#include "services/mediasoup_service.h"

#include "services/conference_session.h"
#include "services/local_media.h"
#include "services/signalling_channel.h"

#include <QPointer>

namespace corvane {

QCoro::Task<webrtc::StreamPtr> MediasoupService::prepareLocalPreview()
{
    return _localMedia->prepareLocalPreview();
}

QCoro::Task<> MediasoupService::setMicrophoneEnabled(bool enabled)
{
    _localMedia->setMicrophoneEnabled(enabled);
    QCoro::Task<> syncing = _syncPeerMediaState();
    co_await std::move(syncing);
}

QCoro::Task<> MediasoupService::setCameraEnabled(bool enabled)
{
    _localMedia->setCameraEnabled(enabled);
    const QPointer<MediasoupService> self(this);
    QCoro::Task<> applying = _applyPublishedVideoTrack();
    co_await std::move(applying);
    if (!self)
        co_return;
    QCoro::Task<> syncing = _syncPeerMediaState();
    co_await std::move(syncing);
}

QCoro::Task<> MediasoupService::startScreenShare()
{
    const QPointer<MediasoupService> self(this);
    QCoro::Task<bool> capturing = _localMedia->startScreenCapture();
    const bool started = co_await std::move(capturing);
    if (!self || !started)
        co_return;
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
    const webrtc::StreamPtr stream = _localMedia->takeScreenShare();
    if (!stream)
        co_return;
    const QPointer<MediasoupService> self(this);
    QCoro::Task<> applying = _applyPublishedVideoTrack();
    co_await std::move(applying);
    // Only now: the sender must never hold a stopped screen track.
    QCoro::Task<> disposing = LocalMedia::disposeStream(stream);
    co_await std::move(disposing);
    if (!self)
        co_return;
    _notifyLocalScreenShareStateChanged();
    QCoro::Task<> syncing = _syncPeerMediaState();
    co_await std::move(syncing);
}

QCoro::Task<> MediasoupService::_applyPublishedVideoTrack()
{
    // Without a session there is nothing to switch: the next one publishes what is on.
    const QPointer<ConferenceSession> session(_session);
    if (!session)
        co_return;
    QCoro::Task<> applying = session->applyPublishedVideoTrack();
    co_await std::move(applying);
}

QCoro::Task<> MediasoupService::_syncPeerMediaState()
{
    if (isConnected())
        _channel->send(QStringLiteral("updatePeerMediaState"), _localMedia->mediaState());
    co_return;
}

void MediasoupService::_handleLocalTrackEnded(const QString &source)
{
    [](QPointer<MediasoupService> self, QString ended) -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            if (ended == QLatin1String("screen")) {
                QCoro::Task<> stopping = self->stopScreenShare();
                co_await std::move(stopping);
            } else {
                QCoro::Task<> applying = self->_applyPublishedVideoTrack();
                co_await std::move(applying);
                if (!self)
                    co_return;
                QCoro::Task<> syncing = self->_syncPeerMediaState();
                co_await std::move(syncing);
            }
        } catch (const std::exception &error) {
            qWarning("Handling the end of the %s failed: %s", qPrintable(ended), error.what());
        }
        if (self && self->_callbacks.onLocalTrackEnded)
            self->_callbacks.onLocalTrackEnded(ended);
    }(QPointer<MediasoupService>(this), source);
}

void MediasoupService::_notifyLocalScreenShareStateChanged()
{
    if (_onLocalScreenShareStateChanged)
        _onLocalScreenShareStateChanged(_localMedia->screenShareStream() != nullptr);
}

} // namespace corvane
