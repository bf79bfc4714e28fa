// The signalling channel: joining a room over Socket.IO, acknowledged requests,
// the whiteboard requests and events, and leaving.
#include "services/mediasoup_service.h"

#include "platform/async/errors.h"
#include "platform/console.h"
#include "platform/socketio/socket.h"
#include "platform/sfu/device.h"
#include "platform/sfu/producer.h"
#include "platform/sfu/transport.h"
#include "services/payload_readers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

constexpr int joinLimitMs = 15000;
constexpr int requestLimitMs = 10000;

using payload::readFlag;

} // namespace

std::unique_ptr<socketio::Socket> MediasoupService::_buildSocket()
{
    socketio::Options options;
    options.origin = _config.origin;
    options.transports = {QStringLiteral("websocket"), QStringLiteral("polling")};
    options.autoConnect = false;
    options.extraCaFile = _config.extraCaFile;
    return std::make_unique<socketio::Socket>(options);
}

bool MediasoupService::isConnected() const
{
    return _socket && _socket->isConnected();
}

void MediasoupService::setOnLocalScreenShareStateChanged(std::function<void(bool)> callback)
{
    _onLocalScreenShareStateChanged = std::move(callback);
}

QCoro::Task<std::optional<QString>> MediasoupService::connect(QString roomId, QString name,
                                                              ConferenceCallbacks callbacks)
{
    if (const QString problem = _config.originProblem(); !problem.isEmpty())
        co_return QStringLiteral("Connection error: ") + StateError(problem).displayText();

    const QPointer<MediasoupService> self(this);
    try {
        QCoro::Task<webrtc::StreamPtr> preparing = prepareLocalPreview();
        const webrtc::StreamPtr local = co_await std::move(preparing);
        if (callbacks.onRemoteStream) {
            QCoro::Task<> shown = callbacks.onRemoteStream(local, QStringLiteral("local"), name, 0, QStringLiteral("video"));
            co_await std::move(shown);
        }
    } catch (const std::exception &error) {
        co_return QStringLiteral("Failed to get camera: ") + displayTextOf(error);
    }
    if (!self)
        co_return QStringLiteral("The conference service was closed while joining.");

    OnceResult<std::optional<QString>> pending;
    _callbacks = std::move(callbacks);
    _socket = _buildSocket();
    socketio::Socket *socket = _socket.get();

    QObject::connect(socket, &socketio::Socket::connected, this,
                     [this, roomId, name, pending] { _handleConnected(roomId, name, pending); });
    QObject::connect(socket, &socketio::Socket::disconnected, this,
                     [] { consoleLine(QStringLiteral("Disconnected from socket")); });
    QObject::connect(socket, &socketio::Socket::connectError, this, [pending](const QString &message) mutable {
        pending.complete(QStringLiteral("Connection error: ") + message);
    });
    QObject::connect(socket->manager(), &socketio::Manager::error, this, [pending](const QString &message) mutable {
        pending.complete(QStringLiteral("Socket error: ") + message);
    });

    const QString origin = _config.origin.toString();
    consoleLine(QStringLiteral("MediasoupService: Connecting to ") + origin);
    socket->open();
    QTimer::singleShot(joinLimitMs, this, [this, pending]() mutable {
        if (pending.complete(QStringLiteral("Timed out joining the meeting.")))
            _closeChannel();
    });
    co_return co_await pending;
}

void MediasoupService::_handleConnected(QString roomId, QString name, OnceResult<std::optional<QString>> pending)
{
    _localSocketId = _socket->id();
    consoleLine(QStringLiteral("Connected to socket %1, my socket id: %2").arg(_config.origin.toString(), _localSocketId));
    const QJsonObject join{{QStringLiteral("roomId"), roomId}, {QStringLiteral("name"), name}};
    const QPointer<MediasoupService> self(this);
    _socket->emitWithAck(QStringLiteral("joinRoom"), join, [self, pending](const QJsonValue &answer) mutable {
        if (!self)
            return;
        if (const auto error = _extractError(answer)) {
            pending.complete(QStringLiteral("Failed to join room: ") + *error);
            self->_closeChannel();
            return;
        }
        self->_registerConferenceHandlers();
        self->_initializeConference(pending);
    });
}

void MediasoupService::_registerConferenceHandlers()
{
    // Handlers replace their earlier registration, so a reconnection that repeats the
    // join does not deliver each event twice.
    _socket->on(QStringLiteral("peerDisconnected"), [this](const QJsonValue &value) { _handlePeerDisconnected(value); });
    _socket->on(QStringLiteral("peerMediaStateChanged"),
                [this](const QJsonValue &value) { _handlePeerMediaStateChanged(value); });
    _socket->on(QStringLiteral("whiteboardStateChanged"), [this](const QJsonValue &value) {
        if (_callbacks.onWhiteboardStateChanged)
            _callbacks.onWhiteboardStateChanged(readFlag(_asStringKeyedMap(value), "isOpen", false));
    });
    _socket->on(QStringLiteral("whiteboardStrokeChanged"), [this](const QJsonValue &value) {
        const QJsonObject payload = _asStringKeyedMap(value);
        const QJsonObject stroke = _asStringKeyedMap(payload.value(QStringLiteral("stroke")));
        if (stroke.isEmpty() || !_callbacks.onWhiteboardStrokeChanged)
            return;
        try {
            _callbacks.onWhiteboardStrokeChanged(WhiteboardStroke::fromMap(stroke), readFlag(payload, "isFinal", false));
        } catch (const std::exception &error) {
            qWarning("Dropped a whiteboard stroke: %s", qPrintable(displayTextOf(error)));
        }
    });
    _socket->on(QStringLiteral("whiteboardCleared"), [this](const QJsonValue &) {
        if (_callbacks.onWhiteboardCleared)
            _callbacks.onWhiteboardCleared();
    });
}

QCoro::Task<> MediasoupService::_initializeConference(OnceResult<std::optional<QString>> pending)
{
    const QPointer<MediasoupService> self(this);
    try {
        QCoro::Task<> joining = _joinConference();
        co_await std::move(joining);
        if (!self)
            co_return;
        QCoro::Task<WhiteboardSnapshot> fetching = getWhiteboardSnapshot();
        const WhiteboardSnapshot snapshot = co_await std::move(fetching);
        if (!self)
            co_return;
        if (_callbacks.onWhiteboardSnapshot) {
            QCoro::Task<> delivered = _callbacks.onWhiteboardSnapshot(snapshot);
            co_await std::move(delivered);
        }
        if (!self)
            co_return;
        QCoro::Task<> syncing = _syncPeerMediaState();
        co_await std::move(syncing);
        pending.complete(std::nullopt);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        pending.complete(QStringLiteral("Failed to initialize meeting: ") + displayTextOf(error));
        _closeChannel();
    }
}

void MediasoupService::_closeChannel()
{
    if (_socket)
        _socket->close();
}

void MediasoupService::disconnect()
{
    if (_socket) {
        _socket->close();
        // Handlers may be on the call stack (a leave triggered from an event): delete later.
        _socket.release()->deleteLater();
    }
    if (_sendTransport) {
        _sendTransport->close();
        _sendTransport.reset();
    }
    if (_recvTransport) {
        _recvTransport->close();
        _recvTransport.reset();
    }
    _consumedProducerIds.clear();
    _device.reset();
    _videoProducer.reset();
    const std::optional<LocalStreamHandle> handle = std::exchange(_localStreamHandle, std::nullopt);
    const webrtc::StreamPtr screen = std::exchange(_screenShareStream, nullptr);
    _localStream.reset();
    _cameraEnabled = true;
    _videoProduceInFlight = false;
    _previewCapture.reset();
    ++_generation;
    if (handle)
        handle->dispose();
    if (screen)
        _disposeStream(screen);
    if (_onLocalScreenShareStateChanged)
        _onLocalScreenShareStateChanged(false);
}

QCoro::Task<QJsonValue> MediasoupService::_emitWithAck(QString event, QJsonObject payload)
{
    if (!isConnected())
        throw StateError(QStringLiteral("Socket is not connected."));
    OnceResult<QJsonValue> answer;
    _socket->emitWithAck(event, payload, [answer](const QJsonValue &value) mutable { answer.complete(value); });
    QTimer::singleShot(requestLimitMs, this, [answer, event]() mutable {
        answer.fail(StateError(QStringLiteral("Timed out waiting for %1.").arg(event)));
    });
    co_return co_await answer;
}

QCoro::Task<WhiteboardSnapshot> MediasoupService::getWhiteboardSnapshot()
{
    QCoro::Task<QJsonValue> asking = _emitWithAck(QStringLiteral("getWhiteboardState"), QJsonObject());
    const QJsonValue answer = co_await std::move(asking);
    if (const auto error = _extractError(answer))
        throw StateError(*error);
    co_return WhiteboardSnapshot::fromMap(_asStringKeyedMap(answer));
}

QCoro::Task<WhiteboardSnapshot> MediasoupService::_whiteboardRequest(QString event, QJsonObject payload)
{
    QCoro::Task<QJsonValue> asking = _emitWithAck(std::move(event), std::move(payload));
    const QJsonValue answer = co_await std::move(asking);
    if (const auto error = _extractError(answer))
        throw StateError(*error);
    co_return WhiteboardSnapshot::fromMap(_asStringKeyedMap(_asStringKeyedMap(answer).value(QStringLiteral("whiteboard"))));
}

QCoro::Task<WhiteboardSnapshot> MediasoupService::setWhiteboardOpen(bool isOpen)
{
    return _whiteboardRequest(QStringLiteral("setWhiteboardOpen"), QJsonObject{{QStringLiteral("isOpen"), isOpen}});
}

QCoro::Task<WhiteboardSnapshot> MediasoupService::clearWhiteboard()
{
    return _whiteboardRequest(QStringLiteral("clearWhiteboard"), QJsonObject());
}

void MediasoupService::sendWhiteboardStroke(const WhiteboardStroke &stroke, bool isFinal)
{
    if (!isConnected())
        return;
    _socket->emitEvent(QStringLiteral("whiteboardStroke"),
                       QJsonObject{{QStringLiteral("stroke"), stroke.toMap()}, {QStringLiteral("isFinal"), isFinal}});
}

std::optional<QString> MediasoupService::_extractError(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonValue error = value.toObject().value(QStringLiteral("error"));
    if (error.isNull() || error.isUndefined())
        return std::nullopt;
    if (error.isString())
        return error.toString();
    // Not a text: show it as the JSON it is.
    return QString::fromUtf8(QJsonDocument(QJsonArray{error}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

QJsonObject MediasoupService::_asStringKeyedMap(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

int MediasoupService::_normalizeRotation(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double truncated = std::trunc(value.toDouble());
    // Saturate what no int can hold rather than overflow.
    if (truncated >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (truncated <= std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(truncated);
}

} // namespace corvane
