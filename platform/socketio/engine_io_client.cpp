/*
 * Runs one Engine.IO session over one transport at a time. open() tries the configured transports
 * in order until one delivers a handshake, and notes the message of each that fails. The state
 * decides what an event means: a transport failure while Opening leads to the next transport,
 * while Open it ends the session. Once Open, handle() turns incoming packets into signals, and a
 * timer restarted by each ping ends the session when the server falls silent.
 */
#include "platform/socketio/engine_io_client.h"

#include "platform/socketio/log.h"

#include <QPointer>

#include <algorithm>
#include <climits>

namespace corvane::socketio::engineio {

namespace {

// Far above any answer of our server (a whiteboard of 500,000 points is ~30 MB of JSON).
constexpr qint64 maxIncomingPayload = 256LL * 1024 * 1024;

// Transports are let go of while one of their own signals may still be on the stack.
void releaseLater(Transport *transport)
{
    // Deletion waits for the event loop, so the signals are cut first: a released transport can no
    // longer call into the client.
    transport->disconnect();
    transport->deleteLater();
}

} // namespace

Client::Client(ClientConfig config, QObject *parent) : QObject(parent), _config(std::move(config))
{
    _heartbeat.setSingleShot(true);
    connect(&_heartbeat, &QTimer::timeout, this, [this] { lose(QStringLiteral("ping timeout"), QString()); });
}

Client::~Client()
{
    releaseTransport();
}

QString Client::transportName() const
{
    return _transport ? _transport->name() : QString();
}

void Client::open()
{
    // Only an Idle client opens, and no path leads back to Idle, so a client serves for one
    // session.
    if (_state != State::Idle)
        return;
    _state = State::Opening;
    tryNextTransport();
}

void Client::tryNextTransport()
{
    releaseTransport();
    while (_nextTransport < _config.transports.size()) {
        // The index moves on before the attempt, so no entry is tried twice. With {"x",
        // "websocket", "polling"}, "x" is skipped, "websocket" is opened, and its failure resumes
        // the loop at "polling".
        const QString name = _config.transports.at(_nextTransport++);
        std::unique_ptr<Transport> created = createTransport(name, _config.transport);
        if (!created) {
            qCWarning(lcSocketIo) << "skipping the unknown transport" << name;
            continue;
        }
        // The deleter travels with the pointer: from here on, resetting `_transport` goes through
        // releaseLater() instead of deleting on the spot.
        _transport = std::unique_ptr<Transport, void (*)(Transport *)>(created.release(), &releaseLater);
        Transport *transport = _transport.get();
        connect(transport, &Transport::received, this, &Client::handle);
        connect(transport, &Transport::failed, this, &Client::onTransportFailed);
        connect(transport, &Transport::closedByPeer, this, &Client::onClosedByPeer);
        // Called after the connects so that a failure reported at once is heard. Such a failure
        // may already have replaced `_transport`, so nothing here uses it afterwards.
        transport->open();
        return;
    }
    _state = State::Closed;
    emit openFailed(_failures.isEmpty() ? QStringLiteral("no usable transport") : _failures.join(QStringLiteral("; ")));
}

void Client::onTransportFailed(const QString &message)
{
    if (_state == State::Open) {
        lose(QStringLiteral("transport error"), message);
        return;
    }
    // Read now, because tryNextTransport() releases the transport that knows its name.
    const QString name = transportName();
    qCInfo(lcSocketIo) << name << "could not open:" << message;
    _failures.append(name + QStringLiteral(": ") + message);
    tryNextTransport();
}

void Client::onClosedByPeer()
{
    if (_state == State::Open)
        lose(QStringLiteral("transport close"), QString());
    else
        onTransportFailed(QStringLiteral("closed by the server before the handshake"));
}

void Client::handle(const QByteArray &data, bool binary)
{
    // The handshake's maxPayload is what the server accepts, not what it may send (a
    // whiteboard snapshot can be far larger); the client's own ceiling only keeps a
    // runaway server from exhausting memory.
    const qint64 limit = maxIncomingPayload;
    if (binary) {
        // A refused message is only reported; the session goes on. One of exactly the limit still
        // passes.
        if (_state != State::Open)
            emit malformed(QStringLiteral("binary Engine.IO message before the handshake"));
        else if (limit > 0 && data.size() > limit)
            emit malformed(QStringLiteral("binary Engine.IO message of %1 bytes exceeds the client's limit of %2 bytes")
                               .arg(data.size())
                               .arg(limit));
        else
            emit binaryReceived(data);
        return;
    }

    Packet packet;
    try {
        packet = parsePacket(data, limit);
    } catch (const PacketError &error) {
        emit malformed(error.message());
        return;
    }

    switch (packet.type) {
    case PacketType::Open:
        if (_state == State::Opening)
            onHandshake(packet.data);
        else
            emit malformed(QStringLiteral("Engine.IO open packet in an open session"));
        break;
    case PacketType::Close:
        if (_state == State::Open)
            lose(QStringLiteral("transport close"), QString());
        else
            onTransportFailed(QStringLiteral("closed by the server before the handshake"));
        break;
    case PacketType::Ping:
        if (_state == State::Open) {
            // The pong returns the ping's own data. Only pings restart the heartbeat; messages do
            // not.
            _transport->send({Packet{PacketType::Pong, packet.data, false}});
            resetHeartbeat();
        }
        break;
    case PacketType::Message:
        if (_state == State::Open)
            emit messageReceived(packet.data);
        else
            emit malformed(QStringLiteral("Engine.IO message before the handshake"));
        break;
    case PacketType::Pong:
    case PacketType::Upgrade:
    case PacketType::Noop:
        break;
    }
}

void Client::onHandshake(const QByteArray &json)
{
    try {
        _handshake = parseHandshake(json);
    } catch (const PacketError &error) {
        // A server that answers with nonsense will not do better over another transport.
        releaseTransport();
        _state = State::Closed;
        emit openFailed(QStringLiteral("invalid Engine.IO handshake: ") + error.message());
        return;
    }
    // Session id, payload limit and state are all in place before opened(), so a slot may call
    // send() right away.
    _transport->setSessionId(_handshake.sid);
    _transport->setMaxPayload(_handshake.maxPayload);
    _state = State::Open;
    qCDebug(lcSocketIo) << "Engine.IO session" << _handshake.sid << "open over" << transportName();
    // The countdown starts with the handshake, so a server that never sends a first ping is
    // noticed too.
    resetHeartbeat();
    emit opened();
}

void Client::resetHeartbeat()
{
    // The server pings every pingInterval and allows pingTimeout for the answer; a
    // server silent for longer than both is gone.
    const qint64 limit = qint64(_handshake.pingIntervalMs) + _handshake.pingTimeoutMs;
    // For example, an interval of 25000 ms and a timeout of 20000 ms give 45000 ms. The sum is
    // taken in 64 bits and capped, since the timer is started with an int.
    _heartbeat.start(int(std::min<qint64>(limit, INT_MAX)));
}

bool Client::send(const QByteArray &text)
{
    // A limit of 100 lets through at most 99 bytes of text; a limit of 0 or less means no check.
    if (_state != State::Open)
        return false;
    // The type digit travels with the text and counts toward the limit.
    if (_handshake.maxPayload > 0 && text.size() + 1 > _handshake.maxPayload)
        return false;
    _transport->send({Packet{PacketType::Message, text, false}});
    return true;
}

void Client::close()
{
    // Closing an Idle client also makes it Closed, so a later open() does nothing.
    if (_state != State::Closed)
        shutDown();
}

void Client::lose(const QString &reason, const QString &detail)
{
    if (_state != State::Open)
        return;
    // Everything is shut down before the signal, so a slot finds isOpen() false; the guard above
    // keeps closed() to once per session.
    shutDown();
    emit closed(reason, detail);
}

void Client::shutDown()
{
    _state = State::Closed;
    _heartbeat.stop();
    if (_transport)
        _transport->close();
    releaseTransport();
}

void Client::releaseTransport()
{
    _transport.reset();
}

} // namespace corvane::socketio::engineio
