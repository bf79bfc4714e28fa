// Local media as the meeting sees it: capturing, switching camera, microphone and
// screen, publishing the change and telling the others.
#include "services/mediasoup_service.h"

#include "platform/async/errors.h"
#include "platform/webrtc/media_devices.h"
#include "services/conference_session.h"
#include "services/local_media.h"
#include "services/signalling_channel.h"

#include <QPointer>

#include <algorithm>

namespace corvane {

// Switches what the user captures and keeps the session, the other participants and the local
// listeners in step with it. LocalMedia holds the capture state; the methods here change it, then
// have the session republish through _applyPublishedVideoTrack(), and tell the others through
// _syncPeerMediaState(). Screen sharing and device switching publish the replacement before the
// old track is stopped. Two events that nobody asked for, a track that ends and a device that is
// lost, run the same steps in detached coroutines. The service can be destroyed during a wait, so
// a QPointer is checked before members are used again.
QCoro::Task<webrtc::StreamPtr> MediasoupService::prepareLocalPreview()
{
    const QPointer<MediasoupService> self(this);
    QCoro::Task<webrtc::StreamPtr> preparing = _localMedia->prepareLocalPreview();
    webrtc::StreamPtr stream = co_await std::move(preparing);
    if (self)
        emit devicesInUseChanged();
    co_return stream;
}

QCoro::Task<> MediasoupService::setMicrophoneEnabled(bool enabled)
{
    // The microphone switch republishes nothing, unlike the camera's: it changes the local state
    // and sends that to the others.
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
    // The service may have gone during the switch, and _syncPeerMediaState() reads its members.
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
    // A capture that reports false ends quietly here: no track is switched and nobody is told.
    if (!self || !started)
        co_return;
    QCoro::Task<> applying = _applyPublishedVideoTrack();
    co_await std::move(applying);
    if (!self)
        co_return;
    // Local listeners and the other participants hear of the share only after the video track has
    // been switched, so a failed switch, which throws, announces nothing.
    _notifyLocalScreenShareStateChanged();
    QCoro::Task<> syncing = _syncPeerMediaState();
    co_await std::move(syncing);
}

QCoro::Task<> MediasoupService::stopScreenShare()
{
    // The local pointer keeps the stream alive through the track switch. Without a share there is
    // nothing to undo, so a second stop ends here.
    const webrtc::StreamPtr stream = _localMedia->takeScreenShare();
    if (!stream)
        co_return;
    const QPointer<MediasoupService> self(this);
    QCoro::Task<> applying = _applyPublishedVideoTrack();
    co_await std::move(applying);
    // Only now: the sender must never hold a stopped screen track.
    QCoro::Task<> disposing = LocalMedia::disposeStream(stream);
    // The disposal comes before the check of self on purpose: LocalMedia::disposeStream is called
    // without an instance, so the capture is released even when the service went away during the
    // switch.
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
    // A change made while disconnected is not queued. _enterRoom() calls this again at the end of
    // each successful join, and that sends the state as it is by then.
    if (isConnected())
        _channel->send(QStringLiteral("updatePeerMediaState"), _localMedia->mediaState());
    co_return;
}

void MediasoupService::_handleLocalTrackEnded(const QString &source)
{
    // Nobody awaits this coroutine, so it catches its own exceptions. The service and the source
    // are parameters, not captures: parameters are copied into the coroutine frame, whereas
    // captures would die with the temporary lambda at the first suspension.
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
        // This runs after a logged failure too, since the track has ended whether or not the
        // republishing worked.
        if (self && self->_callbacks.onLocalTrackEnded)
            self->_callbacks.onLocalTrackEnded(ended);
    }(QPointer<MediasoupService>(this), source);
}

QList<webrtc::DeviceInfo> MediasoupService::devices() const
{
    return _mediaDevices ? _mediaDevices->devices() : QList<webrtc::DeviceInfo>();
}

QString MediasoupService::deviceInUse(const QString &kind) const
{
    return _localMedia->deviceInUse(kind);
}

DeviceChoice MediasoupService::deviceChoice() const
{
    return _localMedia->deviceChoice();
}

void MediasoupService::setDeviceChoice(const DeviceChoice &choice)
{
    _localMedia->setDeviceChoice(choice);
    emit deviceChoiceChanged();
    emit devicesInUseChanged();
}

void MediasoupService::setVideoSize(QSize size)
{
    _localMedia->setVideoSize(size);
}

QCoro::Task<> MediasoupService::selectDevice(QString kind, QString deviceId)
{
    QCoro::Task<> using_ = _useDevice(std::move(kind), std::move(deviceId), true);
    co_await std::move(using_);
}

QCoro::Task<> MediasoupService::_useDevice(QString kind, QString deviceId, bool remember)
{
    const QPointer<MediasoupService> self(this);
    QCoro::Task<webrtc::TrackPtr> switching = _localMedia->useDevice(kind, deviceId, remember);
    const webrtc::TrackPtr old = co_await std::move(switching);
    // No old track means that nothing published has to be replaced; the signals below are still
    // emitted.
    if (old && self) {
        try {
            // A camera goes through the choice of published video track, while another kind that
            // gave back an old track replaces the microphone track, if there is a session.
            if (kind == QLatin1String("videoinput")) {
                QCoro::Task<> applying = _applyPublishedVideoTrack();
                co_await std::move(applying);
            } else if (const QPointer<ConferenceSession> session(_session); session) {
                QCoro::Task<> applying = session->applyMicrophoneTrack();
                co_await std::move(applying);
            }
        } catch (const std::exception &error) {
            // The failure is logged rather than passed on, so that the old track is still stopped
            // and the signals still go out. An exception from useDevice() itself does reach the
            // caller; _handleDeviceLost() relies on that.
            qWarning("Publishing the new %s failed: %s", qPrintable(kind), qPrintable(displayTextOf(error)));
        }
    }
    // Only now: the producer must never hold a stopped track.
    if (old) {
        QCoro::Task<> stopping = old->stop();
        co_await std::move(stopping);
    }
    if (!self)
        co_return;
    // A fallback passes false for remember, so the stored choice is not announced as changed when
    // a device merely disappears.
    if (remember)
        emit deviceChoiceChanged();
    emit devicesInUseChanged();
}

void MediasoupService::_handleDeviceLost(const QString &kind)
{
    [](QPointer<MediasoupService> self, QString lost) -> QCoro::Task<> {
        const QList<webrtc::DeviceInfo> present = self->devices();
        // Only devices of the lost kind count. Losing "audioinput" with just a "videoinput" left
        // gives false and ends the track; "audiooutput" has no captured track to end, so it goes
        // on to _useDevice() even with none left.
        const bool anyLeft = std::any_of(present.begin(), present.end(),
                                         [&lost](const webrtc::DeviceInfo &device) { return device.kind == lost; });
        if (!anyLeft && lost != QLatin1String("audiooutput")) {
            // Nothing to fall back to: the control turns off as when a track ends.
            self->_localMedia->endDeviceTrack(lost);
            co_return;
        }
        try {
            QCoro::Task<> falling = self->_useDevice(lost, QString(), false);
            co_await std::move(falling);
        } catch (const std::exception &error) {
            qWarning("Falling back to the default %s failed: %s", qPrintable(lost), qPrintable(displayTextOf(error)));
            if (self)
                self->_localMedia->endDeviceTrack(lost);
            co_return;
        }
        if (!self)
            co_return;
        const QString inUse = self->deviceInUse(lost);
        QString label;
        // The label is looked up after the switch, in a fresh list. It stays empty when the device
        // in use is not listed.
        for (const webrtc::DeviceInfo &device : self->devices()) {
            if (device.kind == lost && device.deviceId == inUse)
                label = device.label;
        }
        if (self->_callbacks.onDeviceFallback)
            self->_callbacks.onDeviceFallback(lost, inUse, label);
    }(QPointer<MediasoupService>(this), kind);
}

void MediasoupService::_notifyLocalScreenShareStateChanged()
{
    if (_onLocalScreenShareStateChanged)
        _onLocalScreenShareStateChanged(_localMedia->screenShareStream() != nullptr);
}

} // namespace corvane
