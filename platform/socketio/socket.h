#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace corvane::socketio {

// Connection options, at the usual Socket.IO client defaults unless set.
struct Options {
    QUrl origin;                       // e.g. https://host:port
    QString path = QStringLiteral("/socket.io");
    QStringList transports{QStringLiteral("websocket"), QStringLiteral("polling")};
    bool autoConnect = true;
    bool reconnection = true;
    int reconnectionAttempts = -1;     // -1: unlimited
    int reconnectionDelayMs = 1000;
    int reconnectionDelayMaxMs = 5000;
    double randomizationFactor = 0.5;
    int timeoutMs = 20000;             // connection time limit
    QString extraCaFile;               // PEM, added to the system store for TLS
};

class Manager;

// A Socket.IO v5 client socket on the default namespace "/", over Engine.IO v4.
// Everything happens on the thread that owns the object (the Qt main thread).
class Socket : public QObject {
    Q_OBJECT

public:
    // Called with the single payload of an event (the first argument when there are several,
    // undefined when there is none).
    using EventHandler = std::function<void(const QJsonValue &payload)>;
    // Called with the acknowledgement: its one argument, or a QJsonArray of all of
    // them when the peer answered with several (an empty array for none).
    using AckCallback = std::function<void(const QJsonValue &answer)>;
    // Answers an event the server sent with an acknowledgement id. Only the first call
    // counts; an undefined answer acknowledges without arguments. Calls after the
    // connection it came from has ended are dropped.
    using Reply = std::function<void(const QJsonValue &answer)>;
    using AckedEventHandler = std::function<void(const QJsonValue &payload, Reply reply)>;

    explicit Socket(Options options, QObject *parent = nullptr);
    ~Socket() override;

    // Starts connecting (and, with reconnection on, keeps trying). Safe to call again.
    void open();
    // Disconnects and stops reconnecting.
    void close();

    bool isConnected() const;
    // The connection id of the Socket.IO session; empty while not connected.
    QString id() const;
    Manager *manager() const;

    // Called before the connection, both hold the packet back and send it, in order, once
    // connected. An undefined payload sends the event name alone.
    void emitEvent(const QString &event, const QJsonValue &payload);
    void emitWithAck(const QString &event, const QJsonValue &payload, AckCallback onAnswer);

    // One handler per event name; registering again replaces the earlier handler.
    void on(const QString &event, EventHandler handler);
    // For events the server emits expecting an answer; replaces any handler of that name.
    // A handler registered with on() never answers, so the server's callback never runs.
    void onWithAck(const QString &event, AckedEventHandler handler);
    void off(const QString &event);

    // The auth object sent with every CONNECT, where server middleware reads it
    // (socket.handshake.auth). Query items of Options::origin reach it as handshake.query.
    void setAuth(const QJsonObject &auth);

signals:
    void connected();
    void disconnected(const QString &reason);
    void connectError(const QString &message);

private:
    class Private;
    std::unique_ptr<Private> d;
};

// The connection manager: transport, reconnection and its errors.
class Manager : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void error(const QString &message);
    void reconnectAttempt(int attempt);
    void reconnectFailed();
};

} // namespace corvane::socketio
