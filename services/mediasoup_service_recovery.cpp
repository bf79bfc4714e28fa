// Recovery: a meeting outlives a dropped link, a broken media path and a restarted
// server, and says so when it cannot.
#include "services/mediasoup_service.h"

#include "platform/async/console.h"
#include "services/conference_session.h"
#include "services/signalling_channel.h"

namespace corvane {
namespace {

// A rejoin the server refused while the link stayed up (a transport it could not
// make, say) is tried again after this long.
constexpr int rejoinRetryMs = 1000;

} // namespace

void MediasoupService::_beginRecovery()
{
    // Whatever entry of the room was under way belongs to the old link.
    ++_sessionGeneration;
    _rejoinRetryTimer.stop();
    _closeSession();
    if (_outage.isValid())
        return;
    _outage.start();
    _giveUpTimer.start();
    consoleLine(QStringLiteral("MediasoupService: Reconnecting"));
    _reportConnection(ConnectionEvent::reconnecting());
}

void MediasoupService::_handleMediaFailed(const QString &reason)
{
    if (!_joined || _lost)
        return;
    consoleLine(QStringLiteral("MediasoupService: ") + reason);
    _beginRecovery();
    // The server keeps our old transports for as long as the link lasts: a new link
    // makes it release them, and the rejoin on it builds the session anew.
    if (_channel) {
        _channel->close();
        _channel->open();
    }
}

void MediasoupService::_scheduleRejoin()
{
    if (isConnected())
        _rejoinRetryTimer.start(rejoinRetryMs);
}

void MediasoupService::_finishRecovery()
{
    const qint64 rejoinMs = _outage.isValid() ? _outage.elapsed() : 0;
    _outage.invalidate();
    _giveUpTimer.stop();
    consoleLine(QStringLiteral("MediasoupService: Rejoined after %1 ms").arg(rejoinMs));
    _reportConnection(ConnectionEvent::rejoined(rejoinMs));
}

void MediasoupService::_loseConference(const QString &error, bool roomGone)
{
    if (_lost)
        return;
    // Before closing: the channel's own drop report must not start a recovery.
    _lost = true;
    ++_sessionGeneration;
    _giveUpTimer.stop();
    _rejoinRetryTimer.stop();
    _outage.invalidate();
    if (_pendingJoin && _pendingJoin->complete(error))
        _pendingJoin.reset();
    _closeSession();
    _closeChannel();
    consoleLine(QStringLiteral("MediasoupService: Meeting lost: ") + error);
    _reportConnection(ConnectionEvent::lost(error, roomGone));
}

void MediasoupService::_reportConnection(ConnectionEvent event)
{
    if (_callbacks.onConnectionChanged)
        _callbacks.onConnectionChanged(std::move(event));
}

} // namespace corvane
