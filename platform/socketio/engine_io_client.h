#pragma once

#include "platform/socketio/engine_io_transport.h"
#include "platform/socketio/packet.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace corvane::socketio::engineio {

struct ClientConfig {
    TransportConfig transport;
    QStringList transports; // tried in this order until one opens
};

// One Engine.IO v4 session: the handshake, the server's heartbeat and the choice of
// transport. Either openFailed() or, after opened(), closed() ends it; close() ends it
// without a signal. Malformed packets are dropped and reported through malformed().
class Client : public QObject {
    Q_OBJECT

public:
    explicit Client(ClientConfig config, QObject *parent = nullptr);
    ~Client() override;

    void open();
    // Sends one message packet. False, and nothing sent, when the session is not open
    // or the packet is larger than the server accepts.
    bool send(const QByteArray &text);
    void close();

    bool isOpen() const { return _state == State::Open; }
    qint64 maxPayload() const { return _handshake.maxPayload; }
    QString transportName() const;

signals:
    void opened();
    void messageReceived(const QByteArray &text);
    void binaryReceived(const QByteArray &data);
    void malformed(const QString &message);
    void openFailed(const QString &message);
    void closed(const QString &reason, const QString &detail);

private:
    enum class State { Idle, Opening, Open, Closed };

    void tryNextTransport();
    void onTransportFailed(const QString &message);
    void onClosedByPeer();
    void handle(const QByteArray &data, bool binary);
    void onHandshake(const QByteArray &json);
    void lose(const QString &reason, const QString &detail);
    void resetHeartbeat();
    void releaseTransport();
    // Stops the heartbeat and the transport; closed from then on.
    void shutDown();

    ClientConfig _config;
    State _state = State::Idle;
    qsizetype _nextTransport = 0;
    std::unique_ptr<Transport, void (*)(Transport *)> _transport{nullptr, nullptr};
    QStringList _failures;
    Handshake _handshake;
    QTimer _heartbeat;
};

} // namespace corvane::socketio::engineio
