// Receiving: the receive transport, consuming every remote producer (none when
// send-only), and the peer events that tell the meeting who is there and how.
#include "services/mediasoup_service.h"

#include "platform/async/errors.h"
#include "platform/console.h"
#include "platform/sfu/consumer.h"
#include "platform/sfu/device.h"
#include "platform/sfu/transport.h"
#include "platform/socketio/socket.h"
#include "services/payload_readers.h"

#include <QJsonArray>
#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cmath>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Turns the producers that the server names into remote streams for the meeting. The producer list
// and the "newProducer" event both lead to _reportProducerEntry(), which reports the peer's state
// and starts _consume() in the background. That waits for the transport made by
// _createRecvTransport(), asks the server for the consumer's parameters and hands them to the
// transport, whose hook calls _handleConsumer() to resume the consumer and deliver its stream.
// _consumedProducerIds is shared by both ways in, so that a producer named twice is consumed once.
// State changes and departures go straight to the callbacks.
constexpr int recvTransportLooks = 10;
// Ten looks, 200 ms apart, give the receive transport about 2 seconds to appear before _consume()
// gives up.
constexpr auto recvTransportLookInterval = 200ms;

using payload::readFlag;
using payload::readText;

// Absent text becomes JSON null instead of an empty string, so a peer without a name stays
// distinct from one whose name is empty.
QJsonValue textOrNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

QCoro::Task<> MediasoupService::_createRecvTransport()
{
    const QPointer<MediasoupService> self(this);
    QCoro::Task<QJsonValue> asking = _request(QStringLiteral("createWebRtcTransport"),
                                              QJsonObject{{QStringLiteral("sender"), false}});
    const QJsonValue answer = co_await std::move(asking);
    // Both may have gone while the server was answering, and _device is dereferenced below.
    // Throwing makes the join fail instead of carrying on without a receive transport.
    if (!self || !_device)
        throw StateError(QStringLiteral("The conference service was closed while joining."));
    if (const auto error = _extractError(answer))
        throw StateError(*error);
    // Each _asStringKeyedMap() gives an empty object for anything that is no object, so a
    // malformed answer reaches the device as empty parameters.
    _recvTransport = _device->createRecvTransport(_asStringKeyedMap(_asStringKeyedMap(answer).value(QStringLiteral("params"))));
    // A waiting _consume() may use the transport as soon as _recvTransport is set. There is no
    // co_await between that assignment and this line, so the hook is in place before such a
    // coroutine can run again.
    _recvTransport->setConsumerHook([this](std::shared_ptr<sfu::Consumer> consumer) { _handleConsumer(std::move(consumer)); });
    _installTransportConnectHandler(_recvTransport.get());
    consoleLine(QStringLiteral("Recv transport created"));
}

void MediasoupService::_handleProducers(const QJsonValue &answer, OnceResult<bool> pending)
{
    // A malformed answer stops here and leaves the join to its time limit.
    if (!answer.isArray())
        return;
    // Entries are handled in order, and the first unusable one ends the loop with `pending` still
    // open. Of three entries with a bad second one, the first is already being consumed and the
    // third is never looked at.
    for (const QJsonValue &entry : answer.toArray()) {
        if (!_reportProducerEntry(_asStringKeyedMap(entry)))
            return;
    }
    // This means that every entry was accepted, not that its stream has arrived: consuming goes on
    // in the background. An empty list completes at once.
    pending.complete(true);
}

void MediasoupService::_handleNewProducer(const QJsonValue &payload)
{
    const QJsonObject entry = _asStringKeyedMap(payload);
    const std::optional<QString> socketId = readText(entry, "socketId");
    // The same test stands in _reportProducerEntry(); here it also keeps our own producers out of
    // the log. An entry without a socket id passes, and is reported as "unknown".
    if (socketId == _localSocketId)
        return;
    const QJsonValue producerId = entry.value(QStringLiteral("producerId"));
    consoleLine(QStringLiteral("New producer: ") + producerId.toVariant().toString() + QStringLiteral(" from ") +
                socketId.value_or(QStringLiteral("null")));
    _reportProducerEntry(entry);
}

// Reports the entry's media state and, unless send-only, starts consuming its
// producer. False when the entry cannot be consumed (no text producer id, or a
// rotation that is no number).
bool MediasoupService::_reportProducerEntry(const QJsonObject &entry)
{
    const std::optional<QString> socketId = readText(entry, "socketId");
    // Our own producer counts as handled: false here would make _handleProducers() stop at it and
    // leave the join waiting.
    if (socketId == _localSocketId)
        return true;
    const std::optional<QString> name = readText(entry, "name");
    const QJsonValue rotation = entry.value(QStringLiteral("rotation"));
    // The state goes out before the entry is checked, so even an entry that is then refused has
    // updated its peer. The callback takes "muted", hence the negation: a missing "audioEnabled"
    // reads as true and is reported as not muted.
    if (_callbacks.onPeerMediaStateChanged) {
        _callbacks.onPeerMediaStateChanged(socketId.value_or(QStringLiteral("unknown")), name,
                                           !readFlag(entry, "audioEnabled", true), readFlag(entry, "videoEnabled", true),
                                           readFlag(entry, "screenSharing", false), _normalizeRotation(rotation));
    }
    const QJsonValue producerId = entry.value(QStringLiteral("producerId"));
    // A missing or null rotation is accepted and becomes 0 in _normalizeRotation(). A text such as
    // "90" is not, and makes the entry unusable.
    const bool rotationReadable = rotation.isDouble() || rotation.isNull() || rotation.isUndefined();
    if (!producerId.isString() || !rotationReadable)
        return false;
    // Skipping is a success, so a send-only service or a repeated producer does not hold up the
    // join.
    if (_sendOnly || _consumedProducerIds.contains(producerId.toString()))
        return true;
    // The id is stored before the coroutine starts. If the list and the event name the same
    // producer while the first request is still under way, the second finds it here and stops.
    _consumedProducerIds.insert(producerId.toString());
    // Nobody awaits this coroutine, so errors end in its own catch. Its values come in as
    // parameters because those live in the coroutine frame, while captures would go with the
    // temporary lambda.
    [](QPointer<MediasoupService> self, QString producer, std::optional<QString> peerId, std::optional<QString> peerName,
       int degrees) -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            QCoro::Task<> consuming = self->_consume(producer, peerId, peerName, degrees);
            co_await std::move(consuming);
        } catch (const std::exception &error) {
            consoleLine(QStringLiteral("Consume error: ") + displayTextOf(error));
        }
    }(QPointer<MediasoupService>(this), producerId.toString(), socketId, name, _normalizeRotation(rotation));
    return true;
}

QCoro::Task<> MediasoupService::_consume(QString producerId, std::optional<QString> peerId,
                                         std::optional<QString> peerName, int rotation)
{
    const QPointer<MediasoupService> self(this);
    // "newProducer" can come while the join is still creating the receive transport.
    for (int look = 0; look < recvTransportLooks && !_recvTransport; ++look) {
        QCoro::Task<> waiting = QCoro::sleepFor(recvTransportLookInterval);
        co_await std::move(waiting);
        if (!self)
            co_return;
    }
    // Reached without a transport once all looks are used up. The device is checked as well,
    // because the request needs its capabilities.
    if (!_recvTransport || !_device) {
        consoleLine(QStringLiteral("Failed to create recv transport"));
        co_return;
    }
    const QJsonObject request{{QStringLiteral("producerId"), producerId},
                              {QStringLiteral("transportId"), _recvTransport->id()},
                              {QStringLiteral("rtpCapabilities"), _device->rtpCapabilities()}};
    QCoro::Task<QJsonValue> asking = _request(QStringLiteral("consume"), request);
    const QJsonValue answer = co_await std::move(asking);
    if (!self)
        co_return;
    // A refusal by the server costs this one producer: it is logged, and the meeting and the other
    // producers go on.
    if (const auto error = _extractError(answer)) {
        consoleLine(QStringLiteral("Consume error: ") + *error);
        co_return;
    }
    // The transport was there when the request went out but may have been dropped during the wait,
    // and it is used again below.
    if (!_recvTransport)
        co_return;
    const QJsonObject params = _asStringKeyedMap(_asStringKeyedMap(answer).value(QStringLiteral("params")));
    const QJsonValue kind = params.value(QStringLiteral("kind"));
    const QJsonValue consumerId = params.value(QStringLiteral("id"));

    sfu::ConsumeOptions options;
    options.id = consumerId.toString();
    options.producerId = params.value(QStringLiteral("producerId")).toString();
    // Whatever is not "audio" is consumed as video, while appData keeps the kind as the server
    // sent it. With no kind in the answer, the options say "video" and _handleConsumer() reports
    // "unknown".
    options.kind = kind == QJsonValue(QStringLiteral("audio")) ? QStringLiteral("audio") : QStringLiteral("video");
    options.rtpParameters = _asStringKeyedMap(params.value(QStringLiteral("rtpParameters")));
    options.peerId = peerId.value_or(QStringLiteral("unknown"));
    // This object travels with the consumer and brings the peer, its name, the rotation and the
    // kind to _handleConsumer(), which gets nothing but the consumer. A missing peer id is null
    // here and becomes "unknown" again over there.
    options.appData = QJsonObject{{QStringLiteral("peerId"), textOrNull(peerId)},
                                  {QStringLiteral("peerName"), textOrNull(peerName)},
                                  {QStringLiteral("rotation"), rotation},
                                  {QStringLiteral("kind"), kind}};
    // "resume" follows once the consumer exists here (the consumer hook).
    QCoro::Task<> consuming = _recvTransport->consume(std::move(options));
    co_await std::move(consuming);
}

void MediasoupService::_handleConsumer(std::shared_ptr<sfu::Consumer> consumer)
{
    // The server holds the consumer paused until asked, and is asked only now that its
    // section is negotiated here: webrtcbin 1.22 crashes on packets of a section it
    // has not negotiated yet (and may reject an earlier section on the way).
    if (isConnected())
        _socket->emitEvent(QStringLiteral("resume"), QJsonObject{{QStringLiteral("consumerId"), consumer->id()}});
    const QJsonObject appData = consumer->appData();
    const QJsonValue rotationValue = appData.value(QStringLiteral("rotation"));
    const int rotation = rotationValue.isDouble() ? _normalizeRotation(rotationValue) : 0;
    const QString kind = appData.value(QStringLiteral("kind")).isString()
                             ? appData.value(QStringLiteral("kind")).toString()
                             : QStringLiteral("unknown");
    const webrtc::StreamPtr stream = consumer->stream();
    consoleLine(QStringLiteral("MediasoupService: \U0001F4F1 Consumer created! Stream ID: %1 | Signaling Rotation "
                               "Metadata: %2 degrees | Kind: %3")
                    .arg(stream->id())
                    .arg(rotation)
                    .arg(kind));
    // The check comes after the "resume" above, so the consumer is started even when nobody takes
    // the stream.
    if (!_callbacks.onRemoteStream)
        return;
    const std::optional<QString> peerName = readText(appData, "peerName");
    const QString peerId = readText(appData, "peerId").value_or(QStringLiteral("unknown"));
    // The callback is itself a coroutine that may take its time. Running it detached lets the
    // transport's hook return at once, and a failure to show one stream stays in the log.
    [](QPointer<MediasoupService> self, webrtc::StreamPtr delivered, QString peer, std::optional<QString> name,
       int degrees, QString trackKind) -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            QCoro::Task<> handing = self->_callbacks.onRemoteStream(delivered, peer, name, degrees, trackKind);
            co_await std::move(handing);
        } catch (const std::exception &error) {
            qWarning("A received stream could not be shown: %s", qPrintable(displayTextOf(error)));
        }
    }(QPointer<MediasoupService>(this), stream, peerId, peerName, rotation, kind);
}

void MediasoupService::_handlePeerMediaStateChanged(const QJsonValue &value)
{
    const QJsonObject payload = _asStringKeyedMap(value);
    const std::optional<QString> socketId = readText(payload, "socketId");
    // An update without a socket id is dropped, whereas a producer entry without one is reported
    // as "unknown". Our own state is skipped, since the meeting already has it.
    if (!socketId || socketId == _localSocketId || !_callbacks.onPeerMediaStateChanged)
        return;
    _callbacks.onPeerMediaStateChanged(*socketId, readText(payload, "name"), !readFlag(payload, "audioEnabled", true),
                                       readFlag(payload, "videoEnabled", true), readFlag(payload, "screenSharing", false),
                                       _normalizeRotation(payload.value(QStringLiteral("rotation"))));
}

void MediasoupService::_handlePeerDisconnected(const QJsonValue &value)
{
    // A payload that is no object, or has no text id, names nobody and is ignored.
    const std::optional<QString> socketId = readText(_asStringKeyedMap(value), "socketId");
    if (socketId && _callbacks.onPeerDisconnected)
        _callbacks.onPeerDisconnected(*socketId);
}

} // namespace corvane
