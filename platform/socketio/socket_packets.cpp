/*
 * Carries Socket.IO packets between the engine and the application. An outgoing packet gets an ack
 * id when a callback wants an answer, then goes to the engine or waits in sendBuffer until the
 * server's CONNECT flushes it. Incoming text is parsed and dispatched by type: connection packets
 * move the state, events run the registered handler, and acknowledgements run the callback stored
 * under their id in acks. Signals and callbacks run application code that may close or destroy the
 * socket, so bookkeeping is finished before calling out, and onConnect(), which has to go on
 * afterwards, checks first.
 */
#include "platform/socketio/log.h"
#include "platform/socketio/socket_private.h"

#include <QJsonArray>
#include <QPointer>

#include <memory>

namespace corvane::socketio {

namespace {

// Application callbacks run inside Qt's event loop, which an exception must not reach.
template<class Call>
void guarded(const char *what, Call &&call)
{
    try {
        call();
    } catch (const std::exception &error) {
        qCCritical(lcSocketIo) << what << "threw:" << error.what();
    } catch (...) {
        qCCritical(lcSocketIo) << what << "threw a non-standard exception";
    }
}

} // namespace

// The id is assigned and the packet encoded here, not when it leaves, so a buffered packet keeps
// the number its callback will be stored under.
void Socket::Private::send(const sio::Packet &packet, AckCallback onAnswer)
{
    sio::Packet numbered = packet;
    if (onAnswer)
        numbered.id = nextAckId++;
    Outgoing outgoing{sio::encodePacket(numbered), numbered.id, std::move(onAnswer)};
    if (state == State::Connected)
        transmit(std::move(outgoing));
    else
        sendBuffer.append(std::move(outgoing));
}

void Socket::Private::transmit(Outgoing outgoing)
{
    if (!engine || !engine->send(outgoing.text)) {
        const QString message = QStringLiteral("dropped an outgoing packet of %1 bytes: the server accepts at most %2")
                                    .arg(outgoing.text.size())
                                    .arg(engine ? engine->maxPayload() : 0);
        qCWarning(lcSocketIo).noquote() << message;
        emit manager->error(message);
        return;
    }
    // Stored only once the engine took the packet, so one it refused leaves no entry behind.
    // Answers from sendAck() carry -1 and add none.
    if (outgoing.ackId >= 0)
        acks.insert(outgoing.ackId, std::move(outgoing.onAnswer));
}

void Socket::Private::onMessage(const QByteArray &text)
{
    sio::Packet packet;
    try {
        packet = sio::parsePacket(text);
    } catch (const PacketError &error) {
        reportMalformed(error.message());
        return;
    }
    if (packet.nsp != QLatin1String("/")) {
        qCWarning(lcSocketIo) << "dropped a packet for the namespace" << packet.nsp;
        return;
    }

    switch (packet.type) {
    case sio::PacketType::Connect:
        onConnect(packet);
        break;
    case sio::PacketType::ConnectError:
        onConnectError(packet);
        break;
    case sio::PacketType::Disconnect:
        onServerDisconnect();
        break;
    case sio::PacketType::Event:
        onEvent(packet);
        break;
    case sio::PacketType::Ack:
        onAck(packet);
        break;
    case sio::PacketType::BinaryEvent:
    case sio::PacketType::BinaryAck:
        // Counted before the error goes out, as its handler may destroy this object. With 2
        // attachments, the next two onBinary() calls drop them silently and a third is reported.
        attachmentsToSkip += packet.attachments;
        reportMalformed(QStringLiteral("refused a binary Socket.IO packet (type %1, %2 attachment(s)): binary payloads are "
                                       "not supported")
                            .arg(int(packet.type))
                            .arg(packet.attachments));
        break;
    }
}

void Socket::Private::onBinary()
{
    if (attachmentsToSkip > 0) {
        --attachmentsToSkip;
        return;
    }
    reportMalformed(QStringLiteral("binary Engine.IO message outside any binary packet"));
}

void Socket::Private::onConnect(const sio::Packet &packet)
{
    if (state != State::Connecting) {
        reportMalformed(QStringLiteral("Socket.IO CONNECT in a connected session"));
        return;
    }
    // toObject() and toString() turn a missing or wrongly typed value into an empty one, so each
    // of these cases fails the attempt below.
    const QString sid = packet.data.toObject().value(QLatin1String("sid")).toString();
    if (sid.isEmpty()) {
        attemptFailed(QStringLiteral("Socket.IO CONNECT without a session id"));
        return;
    }
    connectTimer.stop();
    id = sid;
    state = State::Connected;
    reconnectAttempts = 0;
    qCDebug(lcSocketIo) << "connected as" << id << "over" << engine->transportName();

    // Emitted before connected(), in order, as the JavaScript client does. Sending can
    // report an error, and its handler may close or even destroy the socket.
    const QPointer<Socket> alive(q);
    const QList<Outgoing> buffered = std::exchange(sendBuffer, {});
    for (qsizetype i = 0; i < buffered.size(); ++i) {
        // This test comes first: once the socket is gone, state is gone with it.
        if (!alive)
            return;
        if (state != State::Connected) {
            // What is left goes ahead of anything queued meanwhile. If sending A of A, B, C fails
            // and the error handler closes the socket and emits D, the buffer becomes B, C, D.
            sendBuffer = buffered.mid(i) + sendBuffer;
            return;
        }
        transmit(buffered[i]);
    }
    if (alive && state == State::Connected)
        emit q->connected();
}

void Socket::Private::onConnectError(const sio::Packet &packet)
{
    if (state != State::Connecting) {
        qCWarning(lcSocketIo) << "ignored a CONNECT_ERROR in a connected session";
        return;
    }
    QString message = packet.data.isObject() ? packet.data.toObject().value(QLatin1String("message")).toString()
                                             : packet.data.toString();
    if (message.isEmpty())
        message = QStringLiteral("connection refused by the server");
    // As the JavaScript client: a refusal is final until the application opens again.
    releaseEngine();
    connectTimer.stop();
    // Settled before the signal, so a handler that opens again does not have its new state
    // overwritten.
    state = State::Idle;
    qCWarning(lcSocketIo).noquote() << "the server refused the connection:" << message;
    emit q->connectError(message);
}

void Socket::Private::onServerDisconnect()
{
    // Taken before the teardown, because it decides which signal follows.
    const bool wasConnected = state == State::Connected;
    connectTimer.stop();
    releaseEngine();
    endSession();
    // The server chose to end it: reconnecting would defeat that choice.
    if (wasConnected)
        emit q->disconnected(QStringLiteral("io server disconnect"));
    else
        emit q->connectError(QStringLiteral("io server disconnect"));
}

void Socket::Private::onEvent(const sio::Packet &packet)
{
    if (state != State::Connected) {
        qCWarning(lcSocketIo) << "dropped an event that arrived before the connection";
        return;
    }
    const QJsonArray arguments = packet.data.toArray();
    const QString name = arguments.at(0).toString();
    // ["chat", "hi", 1] gives the name chat and the payload "hi"; the 1 is ignored.
    const QJsonValue payload = arguments.size() > 1 ? arguments.at(1) : QJsonValue(QJsonValue::Undefined);

    // A copy: the handler may replace or remove itself while it runs.
    const Handler handler = handlers.value(name);
    if (handler.acked) {
        // An event without an id gets a reply that does nothing, so the handler can call it
        // regardless.
        Reply reply = replyFor(packet.id);
        guarded("the handler of an event", [&] { handler.acked(payload, std::move(reply)); });
    } else if (handler.plain) {
        if (packet.id >= 0)
            qCWarning(lcSocketIo) << "the server expects an answer to" << name
                                  << "but its handler was registered with on(), not onWithAck()";
        guarded("the handler of an event", [&] { handler.plain(payload); });
    } else {
        qCDebug(lcSocketIo) << "no handler for the event" << name;
    }
}

void Socket::Private::onAck(const sio::Packet &packet)
{
    const auto found = acks.find(packet.id);
    if (found == acks.end()) {
        qCWarning(lcSocketIo) << "dropped an acknowledgement with the unknown id" << packet.id;
        return;
    }
    // Removed before the call, so a repeated acknowledgement counts as unknown and the callback is
    // free to send more packets.
    const AckCallback onAnswer = std::move(found.value());
    acks.erase(found);
    const QJsonArray arguments = packet.data.toArray();
    const QJsonValue answer = arguments.size() == 1 ? arguments.at(0) : QJsonValue(arguments);
    guarded("an acknowledgement callback", [&] { onAnswer(answer); });
}

Socket::Reply Socket::Private::replyFor(qint64 ackId)
{
    if (ackId < 0)
        return [](const QJsonValue &) {};
    auto answered = std::make_shared<bool>(false);
    // Copies of the reply share one flag through the pointer, so whichever is called first uses up
    // the answer. The QPointer lets a reply outlive the socket.
    return [socket = QPointer<Socket>(q), session = session, ackId, answered](const QJsonValue &answer) {
        if (*answered || !socket)
            return;
        *answered = true;
        socket->d->sendAck(session, ackId, answer);
    };
}

void Socket::Private::sendAck(quint64 replySession, qint64 ackId, const QJsonValue &answer)
{
    // A new connection may reuse the id for another event: a reply made in session 3 is dropped
    // once session is 4, even if connected again.
    if (replySession != session || state != State::Connected) {
        qCDebug(lcSocketIo) << "dropped the answer to ack id" << ackId << "of an ended connection";
        return;
    }
    sio::Packet ack{sio::PacketType::Ack};
    ack.id = ackId;
    QJsonArray arguments;
    // Undefined sends [], while null sends [null].
    if (!answer.isUndefined())
        arguments.append(answer);
    ack.data = arguments;
    transmit(Outgoing{sio::encodePacket(ack), -1, nullptr});
}

// The signal comes last, and callers leave right after, since its handler may destroy this object.
void Socket::Private::reportMalformed(const QString &message)
{
    qCWarning(lcSocketIo).noquote() << "dropped a malformed packet:" << message;
    emit manager->error(message);
}

} // namespace corvane::socketio
