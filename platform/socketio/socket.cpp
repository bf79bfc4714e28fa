/*
 * Drives the life of a Socket.IO connection on top of an Engine.IO client, which is created anew
 * for each attempt. An attempt moves the state from Idle to Connecting; a failure or a loss
 * returns it to Idle, and scheduleReconnect() may then wait on a timer before the next attempt.
 * The state is settled before signals go out, because a handler may close, reopen or destroy the
 * socket. Code that continues after emitting therefore checks a QPointer first, then the state and
 * closedByUser.
 */
#include "platform/socketio/socket.h"

#include "platform/socketio/backoff.h"
#include "platform/socketio/log.h"
#include "platform/socketio/socket_private.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>

namespace corvane::socketio {

namespace {

// Where Engine.IO listens: the origin's scheme, host, port and query, under the path
// with exactly one trailing slash (the server matches "/socket.io/" only).
QUrl engineEndpoint(const Options &options)
{
    // An unsupported scheme or a missing host gives an empty URL, which startAttempt() reports as
    // an invalid origin.
    QUrl url = options.origin;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("ws"))
        url.setScheme(QStringLiteral("http"));
    else if (scheme == QLatin1String("wss"))
        url.setScheme(QStringLiteral("https"));
    else if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    if (url.host().isEmpty())
        return {};
    QString path = options.path;
    // Slashes are trimmed and added back, so "chat", "/chat" and "chat//" all become "/chat/".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    url.setPath(path + QLatin1Char('/'));
    url.setFragment(QString());
    return url;
}

std::optional<QSslConfiguration> sslConfiguration(const Options &options)
{
    if (options.extraCaFile.isEmpty())
        return std::nullopt;
    // Starting from the default configuration adds the extra certificates to the usual ones
    // instead of replacing them. If the file cannot be read, the default is still used after the
    // warning.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!ssl.addCaCertificates(options.extraCaFile, QSsl::Pem))
        qCWarning(lcSocketIo) << "no CA certificate could be read from" << options.extraCaFile;
    return ssl;
}

} // namespace

Socket::Private::Private(Socket *socket, Options options)
    : q(socket), options(std::move(options)), manager(new Manager(socket)),
      network(new QNetworkAccessManager)
{
    connectTimer.setSingleShot(true);
    // Precise: the time limit is documented behaviour, not a rough hint.
    connectTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&connectTimer, &QTimer::timeout, q, [this] { attemptFailed(QStringLiteral("timeout")); });

    reconnectTimer.setSingleShot(true);
    QObject::connect(&reconnectTimer, &QTimer::timeout, q, [this] {
        // Idle before the signal, so a handler can call open(). That call starts an attempt of its
        // own, and the state check below then prevents a second one.
        state = State::Idle;
        const QPointer<Socket> alive(q);
        emit manager->reconnectAttempt(reconnectAttempts);
        if (alive && state == State::Idle && !closedByUser)
            startAttempt();
    });
}

void Socket::Private::open()
{
    // While an attempt, a session or a reconnection wait is under way, the call changes nothing.
    if (state != State::Idle)
        return;
    closedByUser = false;
    // An explicit open starts with the full number of retries.
    reconnectAttempts = 0;
    startAttempt();
}

void Socket::Private::startAttempt()
{
    const QUrl endpoint = engineEndpoint(options);
    if (!endpoint.isValid() || endpoint.isEmpty()) {
        // Retrying cannot mend the configuration.
        const QString message = QStringLiteral("invalid Socket.IO origin: ") + options.origin.toDisplayString();
        qCWarning(lcSocketIo).noquote() << message;
        // The state is still Idle here, and no retry is scheduled.
        const QPointer<Socket> alive(q);
        emit manager->error(message);
        if (alive)
            emit q->connectError(message);
        return;
    }

    engineio::ClientConfig config;
    config.transport.endpoint = endpoint;
    config.transport.ssl = sslConfiguration(options);
    config.transport.network = network;
    config.transports = options.transports;

    state = State::Connecting;
    // Without a parent: it is let go of with deleteLater, possibly from inside its own signal.
    engine = new engineio::Client(std::move(config));
    // Connected before engine->open(), so that no early signal is missed.
    QObject::connect(engine, &engineio::Client::opened, q, [this] { onEngineOpened(); });
    QObject::connect(engine, &engineio::Client::messageReceived, q, [this](const QByteArray &text) { onMessage(text); });
    QObject::connect(engine, &engineio::Client::binaryReceived, q, [this] { onBinary(); });
    QObject::connect(engine, &engineio::Client::malformed, q, [this](const QString &message) { reportMalformed(message); });
    QObject::connect(engine, &engineio::Client::openFailed, q, [this](const QString &message) { attemptFailed(message); });
    QObject::connect(engine, &engineio::Client::closed, q,
                     [this](const QString &reason, const QString &detail) { onEngineClosed(reason, detail); });
    // Zero or a negative value leaves the attempt without a time limit.
    if (options.timeoutMs > 0)
        connectTimer.start(options.timeoutMs);
    engine->open();
}

// The Engine.IO link is up, but the Socket.IO session is not: this only sends the CONNECT packet,
// and the state stays Connecting. Without auth data the packet is just "0".
void Socket::Private::onEngineOpened()
{
    sio::Packet connect{sio::PacketType::Connect};
    if (!auth.isEmpty())
        connect.data = auth;
    if (!engine->send(sio::encodePacket(connect)))
        attemptFailed(QStringLiteral("the auth object is larger than the server accepts"));
}

void Socket::Private::onEngineClosed(const QString &reason, const QString &detail)
{
    // The same signal ends a session or an attempt, depending on how far the connection got.
    if (state == State::Connected)
        connectionLost(reason, detail);
    else
        attemptFailed(detail.isEmpty() ? reason : detail);
}

void Socket::Private::attemptFailed(const QString &message)
{
    // The engine goes first, so it cannot report anything more while the handlers below run.
    releaseEngine();
    connectTimer.stop();
    state = State::Idle;
    qCWarning(lcSocketIo).noquote() << "connection attempt failed:" << message;

    const QPointer<Socket> alive(q);
    emit manager->error(message);
    if (!alive)
        return;
    emit q->connectError(message);
    // A handler may have closed or reopened the socket meanwhile.
    if (alive && state == State::Idle && !closedByUser)
        scheduleReconnect();
}

void Socket::Private::connectionLost(const QString &reason, const QString &detail)
{
    releaseEngine();
    // Ends the session before the signals, so a handler that asks isConnected() gets false.
    endSession();
    qCInfo(lcSocketIo).noquote() << "connection lost:" << reason << detail;

    const QPointer<Socket> alive(q);
    if (!detail.isEmpty()) {
        emit manager->error(detail);
        if (!alive)
            return;
    }
    emit q->disconnected(reason);
    if (alive && state == State::Idle && !closedByUser)
        scheduleReconnect();
}

void Socket::Private::scheduleReconnect()
{
    if (!options.reconnection)
        return;
    // A negative limit means no limit. With a limit of 3, waits are scheduled at counts 0, 1 and
    // 2; at 3 the count is reset and reconnectFailed() is emitted.
    if (options.reconnectionAttempts >= 0 && reconnectAttempts >= options.reconnectionAttempts) {
        reconnectAttempts = 0;
        emit manager->reconnectFailed();
        return;
    }
    // The delay uses the count before it is raised, so the first retry is computed with 0.
    const int delay = reconnectionDelayMs(reconnectAttempts, options.reconnectionDelayMs, options.reconnectionDelayMaxMs,
                                          options.randomizationFactor, QRandomGenerator::global()->generateDouble());
    ++reconnectAttempts;
    state = State::WaitingToReconnect;
    qCDebug(lcSocketIo) << "reconnection attempt" << reconnectAttempts << "in" << delay << "ms";
    reconnectTimer.start(delay);
}

void Socket::Private::close()
{
    // Set before any signal, so that no handler path goes on to schedule a reconnection.
    closedByUser = true;
    reconnectTimer.stop();
    connectTimer.stop();
    // Remembered now, because endSession() resets the state; only a socket that was connected
    // emits disconnected().
    const bool wasConnected = state == State::Connected;
    // DISCONNECT has to be handed over before releaseEngine() closes the engine.
    if (wasConnected && engine)
        engine->send(sio::encodePacket(sio::Packet{sio::PacketType::Disconnect}));
    releaseEngine();
    endSession();
    if (wasConnected)
        emit q->disconnected(QStringLiteral("io client disconnect"));
}

// The destructor's version of close(): it sends the same farewell but emits nothing, since the
// Socket is being destroyed. It also gives up the network manager, so no attempt may follow.
void Socket::Private::shutdown()
{
    closedByUser = true;
    reconnectTimer.stop();
    connectTimer.stop();
    if (state == State::Connected && engine)
        engine->send(sio::encodePacket(sio::Packet{sio::PacketType::Disconnect}));
    releaseEngine();
    state = State::Idle;
    // Later, not now: the socket may be destroyed from a handler that one of this
    // manager's replies is still emitting into.
    network->deleteLater();
}

void Socket::Private::endSession()
{
    state = State::Idle;
    id.clear();
    // Their answers cannot come any more: the server forgets ack ids with the connection.
    acks.clear();
    ++session;
    attachmentsToSkip = 0;
}

void Socket::Private::releaseEngine()
{
    // Cleared first, so a nested call finds nothing left to release.
    engineio::Client *released = std::exchange(engine, nullptr);
    if (!released)
        return;
    // Cuts all its signals before closing, so this deliberate close does not come back as
    // onEngineClosed().
    released->disconnect();
    released->close();
    released->deleteLater();
}

Socket::Socket(Options options, QObject *parent) : QObject(parent), d(std::make_unique<Private>(this, std::move(options)))
{
}

Socket::~Socket()
{
    d->shutdown();
}

void Socket::open()
{
    d->open();
}

void Socket::close()
{
    d->close();
}

bool Socket::isConnected() const
{
    return d->state == Private::State::Connected;
}

QString Socket::id() const
{
    return d->id;
}

Manager *Socket::manager() const
{
    return d->manager;
}

void Socket::emitEvent(const QString &event, const QJsonValue &payload)
{
    emitWithAck(event, payload, nullptr);
}

void Socket::emitWithAck(const QString &event, const QJsonValue &payload, AckCallback onAnswer)
{
    QJsonArray arguments{event};
    // Undefined means no argument, so the array holds only the event name; a JSON null is still
    // sent as an argument.
    if (!payload.isUndefined())
        arguments.append(payload);
    sio::Packet packet{sio::PacketType::Event};
    packet.data = arguments;
    d->send(packet, std::move(onAnswer));
}

void Socket::on(const QString &event, EventHandler handler)
{
    // Both kinds of handler share one table, each filling its own slot, so off() works for either.
    d->handlers.insert(event, Private::Handler{std::move(handler), nullptr});
}

void Socket::onWithAck(const QString &event, AckedEventHandler handler)
{
    d->handlers.insert(event, Private::Handler{nullptr, std::move(handler)});
}

void Socket::off(const QString &event)
{
    d->handlers.remove(event);
}

void Socket::setAuth(const QJsonObject &auth)
{
    // Read when an attempt reaches onEngineOpened(), so a change does not affect a session already
    // running.
    d->auth = auth;
}

} // namespace corvane::socketio
