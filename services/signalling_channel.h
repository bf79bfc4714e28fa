#pragma once

#include "platform/async/once_result.h"
#include "platform/socketio/socket.h"
#include "services/signal_server_config.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

// The Socket.IO link to the signal server, for the life of a meeting: it reconnects
// by itself after a drop. Every request goes through `request`, which fails at once
// when the link drops under it, so no caller waits for an answer that cannot come.
class SignallingChannel : public QObject {
    Q_OBJECT

public:
    explicit SignallingChannel(const SignalServerConfig &config, QObject *parent = nullptr);
    ~SignallingChannel() override;

    // Starts connecting; after a drop the link reconnects until close().
    void open();
    // Disconnects for good and fails every request still waiting.
    void close();
    bool isConnected() const;
    // The connection id the server gave; empty while not connected.
    QString id() const;
    // How long requests on this channel may wait, as the config set them.
    const SignalTimeLimits &limits() const { return _limits; }

    // Sends `event` and waits for its answer, at most `limit` when one is given.
    // Fails with "Socket is not connected." when the link is down, with "Timed out
    // waiting for <event>." after the limit, and with "The connection to the server
    // was lost." when the link drops first.
    QCoro::Task<QJsonValue> request(QString event, QJsonObject payload,
                                    std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Sends `event` without asking for an answer; nothing is sent while the link is down.
    void send(const QString &event, const QJsonObject &payload);
    // The one place handlers are registered: one per event, for the life of the channel.
    void on(const QString &event, socketio::Socket::EventHandler handler);

signals:
    void connected();
    void disconnected(const QString &reason);
    void connectError(const QString &message);
    // The connection manager's own failure (refused connection, malformed packets).
    void managerError(const QString &message);

private:
    std::unique_ptr<socketio::Socket> _buildSocket(const SignalServerConfig &config);
    void _failPendingRequests(const QString &reason);

    const SignalTimeLimits _limits;
    std::unique_ptr<socketio::Socket> _socket;
    QHash<quint64, OnceResult<QJsonValue>> _pendingRequests;
    quint64 _nextRequestId = 0;
};

} // namespace corvane
