/*
 * Wraps one Socket.IO socket and turns its acknowledgements into answers a coroutine can await.
 * Each request parks a result in a map, where an acknowledgement, a time limit, a dropped link,
 * close() or destruction can settle it; the waiting coroutine then removes its own entry.
 * Construction only builds the socket and wires up its signals, and connecting is left to open().
 */
#include "services/signalling_channel.h"

#include "platform/async/errors.h"

#include <QPointer>
#include <QTimer>

namespace corvane {
namespace {

// A dropped link should be back as soon as the server is: the first retry comes
// quickly and none waits long, unlike Socket.IO's defaults (1 s growing to 5 s).
constexpr int reconnectionDelayMs = 250;
constexpr int reconnectionDelayMaxMs = 1000;

} // namespace

SignallingChannel::SignallingChannel(const SignalServerConfig &config, QObject *parent)
    : QObject(parent), _limits(config.limits), _socket(_buildSocket(config))
{
    socketio::Socket *socket = _socket.get();
    QObject::connect(socket, &socketio::Socket::connected, this, &SignallingChannel::connected);
    // Requests are failed before the signal is passed on, so listeners that react to the drop find
    // the map already emptied.
    QObject::connect(socket, &socketio::Socket::disconnected, this, [this](const QString &reason) {
        _failPendingRequests(QStringLiteral("The connection to the server was lost."));
        emit disconnected(reason);
    });
    QObject::connect(socket, &socketio::Socket::connectError, this, &SignallingChannel::connectError);
    QObject::connect(socket->manager(), &socketio::Manager::error, this, &SignallingChannel::managerError);
}

SignallingChannel::~SignallingChannel()
{
    _failPendingRequests(QStringLiteral("The connection to the server was closed."));
}

std::unique_ptr<socketio::Socket> SignallingChannel::_buildSocket(const SignalServerConfig &config)
{
    socketio::Options options;
    options.origin = config.origin;
    options.transports = {QStringLiteral("websocket"), QStringLiteral("polling")};
    // Keeps the socket idle until open(), so that handlers and signal connections can be set up
    // first.
    options.autoConnect = false;
    options.reconnectionDelayMs = reconnectionDelayMs;
    options.reconnectionDelayMaxMs = reconnectionDelayMaxMs;
    options.extraCaFile = config.extraCaFile;
    options.timeoutMs = int(config.limits.connect.count());
    return std::make_unique<socketio::Socket>(options);
}

void SignallingChannel::open()
{
    _socket->open();
}

void SignallingChannel::close()
{
    _socket->close();
    _failPendingRequests(QStringLiteral("The connection to the server was closed."));
}

bool SignallingChannel::isConnected() const
{
    return _socket->isConnected();
}

QString SignallingChannel::id() const
{
    return _socket->id();
}

QCoro::Task<QJsonValue> SignallingChannel::request(QString event, QJsonObject payload,
                                                    std::optional<std::chrono::milliseconds> limit)
{
    if (!isConnected())
        throw StateError(QStringLiteral("Socket is not connected."));
    // The map, the acknowledgement handler and the timer each hold a copy of this result, and the
    // code relies on those copies sharing one outcome with the one awaited below.
    OnceResult<QJsonValue> answer;
    const quint64 id = _nextRequestId++;
    _pendingRequests.insert(id, answer);
    _socket->emitWithAck(event, payload, [answer](const QJsonValue &value) mutable { answer.complete(value); });
    if (limit) {
        // With this as context, the callback does not run once the channel is destroyed. An answer
        // does not stop the timer, so fail() may still be called on a result that is already
        // settled.
        QTimer::singleShot(*limit, this, [answer, event]() mutable {
            answer.fail(StateError(QStringLiteral("Timed out waiting for %1.").arg(event)));
        });
    }
    // Forgotten however the wait ends; the channel may be gone by then (it fails its
    // requests as it goes, and they resume later, from the event loop).
    struct Forget {
        QPointer<SignallingChannel> channel;
        quint64 id;
        ~Forget()
        {
            if (channel)
                channel->_pendingRequests.remove(id);
        }
    };
    const Forget forget{this, id};
    co_return co_await answer;
}

void SignallingChannel::send(const QString &event, const QJsonObject &payload)
{
    if (isConnected())
        _socket->emitEvent(event, payload);
}

void SignallingChannel::on(const QString &event, socketio::Socket::EventHandler handler)
{
    _socket->on(event, std::move(handler));
}

void SignallingChannel::_failPendingRequests(const QString &reason)
{
    // The map is emptied before any result is failed, so code that adds or removes requests in
    // response cannot disturb the loop. A second call finds nothing left to fail.
    const auto pending = std::exchange(_pendingRequests, {});
    for (OnceResult<QJsonValue> answer : pending)
        answer.fail(StateError(reason));
}

} // namespace corvane
