#include "services/mediasoup_service.h"

#include "services/conference_session.h"
#include "services/local_media.h"
#include "services/signalling_channel.h"
#include "services/speaking_watch.h"

#include <QJsonArray>
#include <QPointer>

namespace corvane {
namespace {

// However long the link stays down, a meeting that cannot be restored in this time
// is given up, with the reason, rather than left frozen.
constexpr int giveUpAfterMs = 120'000;

} // namespace

MediasoupService::MediasoupService(SignalServerConfig config, webrtc::MediaDevices *mediaDevices, QObject *parent)
    : QObject(parent), _config(std::move(config)), _mediaDevices(mediaDevices),
      _localMedia(new LocalMedia(mediaDevices, this)), _speakingWatch(new SpeakingWatch(this))
{
    QObject::connect(_localMedia, &LocalMedia::trackEnded, this, &MediasoupService::_handleLocalTrackEnded);
    QObject::connect(_localMedia, &LocalMedia::deviceLost, this, &MediasoupService::_handleDeviceLost);
    if (_mediaDevices)
        QObject::connect(_mediaDevices, &webrtc::MediaDevices::devicesChanged, this, &MediasoupService::devicesChanged);
    _giveUpTimer.setSingleShot(true);
    _giveUpTimer.setInterval(giveUpAfterMs);
    QObject::connect(&_giveUpTimer, &QTimer::timeout, this, [this] {
        _loseConference(QStringLiteral("The connection to the meeting could not be restored."), false);
    });
    _rejoinRetryTimer.setSingleShot(true);
    QObject::connect(&_rejoinRetryTimer, &QTimer::timeout, this, [this] {
        if (_joined && !_lost && !_session && isConnected())
            _enterRoom(true, {});
    });
}

MediasoupService::~MediasoupService() = default;

bool MediasoupService::isConnected() const
{
    return _channel && _channel->isConnected();
}

webrtc::StreamPtr MediasoupService::localStream() const
{
    return _localMedia->localStream();
}

webrtc::StreamPtr MediasoupService::screenShareStream() const
{
    return _localMedia->screenShareStream();
}

bool MediasoupService::cameraEnabled() const
{
    return _localMedia->cameraEnabled();
}

bool MediasoupService::isMicrophoneEnabled() const
{
    return _localMedia->isMicrophoneEnabled();
}

void MediasoupService::setOnLocalScreenShareStateChanged(std::function<void(bool)> callback)
{
    _onLocalScreenShareStateChanged = std::move(callback);
}

QCoro::Task<QJsonObject> MediasoupService::mediaStats()
{
    if (!_session)
        co_return QJsonObject{{QStringLiteral("consumers"), QJsonArray()}, {QStringLiteral("producers"), QJsonArray()}};
    const QPointer<ConferenceSession> session(_session);
    QCoro::Task<QJsonObject> reading = session->mediaStats();
    co_return co_await std::move(reading);
}

void MediasoupService::disconnect()
{
    // Flags first: closing the channel reports a drop, which must not start a recovery.
    _joined = false;
    _lost = false;
    _pendingJoin.reset();
    ++_sessionGeneration;
    _giveUpTimer.stop();
    _rejoinRetryTimer.stop();
    _outage.invalidate();
    if (SignallingChannel *channel = std::exchange(_channel, nullptr)) {
        channel->close();
        // Handlers may be on the call stack (a leave triggered from an event): delete later.
        channel->deleteLater();
    }
    _closeSession();
    _knownPeers.clear();
    _speakingWatch->close();
    _localMedia->release();
    if (_onLocalScreenShareStateChanged)
        _onLocalScreenShareStateChanged(false);
}

void MediasoupService::_closeSession()
{
    if (ConferenceSession *session = std::exchange(_session, nullptr)) {
        session->close();
        // It may be the one reporting the failure that closes it.
        session->deleteLater();
    }
}

} // namespace corvane
