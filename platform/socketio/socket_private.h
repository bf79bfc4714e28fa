#pragma once

#include "platform/socketio/engine_io_client.h"
#include "platform/socketio/packet.h"
#include "platform/socketio/socket.h"

#include <QHash>
#include <QList>
#include <QTimer>

class QNetworkAccessManager;

namespace corvane::socketio {

class Socket::Private {
public:
    enum class State { Idle, Connecting, Connected, WaitingToReconnect };

    // A packet waiting for a connection, with the callback its ack id belongs to.
    struct Outgoing {
        QByteArray text;
        qint64 ackId = -1;
        AckCallback onAnswer;
    };

    struct Handler {
        EventHandler plain;
        AckedEventHandler acked;
    };

    Private(Socket *socket, Options options);

    // Connection life (socket.cpp).
    void open();
    void close();
    void shutdown();
    void startAttempt();
    void onEngineOpened();
    void onEngineClosed(const QString &reason, const QString &detail);
    void attemptFailed(const QString &message);
    void connectionLost(const QString &reason, const QString &detail);
    void scheduleReconnect();
    void releaseEngine();
    // Forgets everything tied to the connection that just ended.
    void endSession();

    // Packets (socket_packets.cpp).
    void send(const sio::Packet &packet, AckCallback onAnswer);
    void transmit(Outgoing outgoing);
    void onMessage(const QByteArray &text);
    void onBinary();
    void onConnect(const sio::Packet &packet);
    void onConnectError(const sio::Packet &packet);
    void onServerDisconnect();
    void onEvent(const sio::Packet &packet);
    void onAck(const sio::Packet &packet);
    Reply replyFor(qint64 ackId);
    void sendAck(quint64 session, qint64 ackId, const QJsonValue &answer);
    void reportMalformed(const QString &message);

    Socket *const q;
    const Options options;
    Manager *const manager;
    QNetworkAccessManager *const network; // owned; released by shutdown()

    engineio::Client *engine = nullptr;
    State state = State::Idle;
    bool closedByUser = false;
    QString id;
    QJsonObject auth;

    QTimer connectTimer;
    QTimer reconnectTimer;
    int reconnectAttempts = 0; // since the last successful connection

    // Bumped whenever a connection ends, so late replies to its events are dropped.
    quint64 session = 0;
    qint64 nextAckId = 0;
    QHash<qint64, AckCallback> acks;
    QList<Outgoing> sendBuffer;
    QHash<QString, Handler> handlers;
    // Attachments of a refused binary packet still to arrive and be dropped.
    int attachmentsToSkip = 0;
};

} // namespace corvane::socketio
