#include "app/meeting_screen.h"

#include "platform/async/console.h"

namespace corvane {

void MeetingScreenState::_handleConnectionChanged(const ConnectionEvent &event)
{
    if (!_inPlace())
        return;
    switch (event.state) {
    case ConnectionEvent::Reconnecting:
        // A rejoin that fails while still down keeps counting from the first drop.
        if (!isReconnecting()) {
            _reconnectingSinceMs = _stopwatch.elapsed();
            _setReconnectingSeconds(0);
        }
        _setConnectionState(ConnectionState::Reconnecting);
        return;
    case ConnectionEvent::Rejoined:
        _setConnectionState(ConnectionState::Up);
        return;
    case ConnectionEvent::Lost: {
        const QString reason = event.error.trimmed();
        if (!event.roomGone) {
            _setConnectionState(ConnectionState::Lost, reason);
            return;
        }
        // Nothing to wait for in a room that does not exist any more.
        if (reason.isEmpty())
            _notify(QStringLiteral("meeting.connection.ended"));
        else
            _notify(QStringLiteral("meeting.connection.ended_because"), {{QStringLiteral("reason"), reason}});
        _leaveMeeting();
        return;
    }
    }
}

void MeetingScreenState::_setConnectionState(ConnectionState state, const QString &lostReason)
{
    const bool wasReconnecting = isReconnecting();
    const bool wasLost = isConnectionLost();
    const QString previousReason = std::exchange(_connectionLostReason, lostReason);
    _connection = state;
    if (wasReconnecting != isReconnecting())
        emit isReconnectingChanged();
    if (wasLost != isConnectionLost() || previousReason != _connectionLostReason)
        emit connectionLostChanged();
}

void MeetingScreenState::_setReconnectingSeconds(int seconds)
{
    if (_reconnectingSeconds == seconds)
        return;
    _reconnectingSeconds = seconds;
    emit reconnectingTextChanged();
}

void MeetingScreenState::_handleLocalTrackEnded(const QString &source)
{
    if (!_inPlace())
        return;
    Participant *local = _host();
    // The service has switched the source off already; the controls follow as the
    // user's own switch would have left them.
    QString notice;
    if (source == QLatin1String("camera")) {
        local->setVideoEnabled(false);
        local->setRotation(0);
        notice = QStringLiteral("meeting.track_ended.camera");
    } else if (source == QLatin1String("microphone")) {
        local->setMuted(true);
        notice = QStringLiteral("meeting.track_ended.microphone");
    } else if (source == QLatin1String("screen")) {
        _handleLocalScreenShareStateChanged(false);
        notice = QStringLiteral("meeting.track_ended.screen");
    } else {
        consoleLine(QStringLiteral("Main: A local track of unknown source ended: ") + source);
        return;
    }
    _requestRebuild();
    _notify(notice);
}

void MeetingScreenState::_handleDeviceFallback(const QString &kind, const QString &, const QString &label)
{
    if (!_inPlace())
        return;
    // The switch is done; the user hears of it, by the name of the device now in use.
    _notify(QStringLiteral("meeting.device_fallback.") + kind, {{QStringLiteral("device"), label}});
}

} // namespace corvane
