// The meeting on the signalling channel: joining a room (and joining it again after a
// drop), the room's events, the whiteboard requests.
#include "services/mediasoup_service.h"

#include "platform/async/errors.h"
#include "platform/async/console.h"
#include "services/conference_session.h"
#include "services/local_media.h"
#include "services/payload_readers.h"
#include "services/signalling_channel.h"
#include "services/speaking_watch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <limits>

namespace corvane {
namespace {

using payload::readFlag;
using payload::readText;

} // namespace

// Takes the service into a meeting and keeps it there across dropped links. connect() shows the
// local preview, opens the channel and waits on `pending`, which gives no value on success and a
// text on failure. Each time the channel connects, _handleConnected() starts _enterRoom(), which
// joins the room, builds a new ConferenceSession and fetches the whiteboard. _sessionGeneration
// tells an entry that waited too long that it has been overtaken. Room events go to the session or
// the callbacks, and _knownPeers lets a rejoin report who left meanwhile.
QCoro::Task<std::optional<QString>> MediasoupService::connect(QString roomId, QString name,
                                                              ConferenceCallbacks callbacks)
{
    // Failures of connect() come back as text, so the problem is turned into a result here instead
    // of being thrown.
    if (const QString problem = _config.originProblem(); !problem.isEmpty())
        co_return QStringLiteral("Connection error: ") + StateError(problem).displayText();

    const QPointer<MediasoupService> self(this);
    _speakingWatch->attach(callbacks);
    try {
        QCoro::Task<webrtc::StreamPtr> preparing = prepareLocalPreview();
        const webrtc::StreamPtr local = co_await std::move(preparing);
        // The preview goes through the same callback as remote streams, under the peer id "local"
        // and with rotation 0.
        if (callbacks.onRemoteStream) {
            QCoro::Task<> shown = callbacks.onRemoteStream(local, QStringLiteral("local"), name, 0, QStringLiteral("video"));
            co_await std::move(shown);
        }
    } catch (const std::exception &error) {
        co_return QStringLiteral("Failed to get camera: ") + displayTextOf(error);
    }
    // From here on members are written, and the service may have been destroyed while the camera
    // was opening.
    if (!self)
        co_return QStringLiteral("The conference service was closed while joining.");

    // Who the meeting was told of, so that a rejoin can tell it who left meanwhile.
    if (auto reported = callbacks.onPeerMediaStateChanged) {
        // The wrapper replaces the callback before it is stored, so reports made through
        // _callbacks note the peer first. Calling the original directly would leave that peer out
        // of _knownPeers, and a rejoin could not report its departure.
        callbacks.onPeerMediaStateChanged = [this, reported](QString socketId, std::optional<QString> peerName,
                                                             bool isMuted, bool videoEnabled, bool screenSharing,
                                                             int rotation) {
            _knownPeers.insert(socketId);
            reported(socketId, peerName, isMuted, videoEnabled, screenSharing, rotation);
        };
    }
    _roomId = roomId;
    _participantName = name;
    _callbacks = std::move(callbacks);
    OnceResult<std::optional<QString>> pending;
    // Both copies stand for one result: _enterRoom(), a connection error, the timer below or
    // _loseConference() settles it, and the co_await at the end receives it.
    _pendingJoin = pending;
    _channel = new SignallingChannel(_config, this);
    // The handlers are attached before open(), so that no signal of the new connection can be
    // missed.
    _registerConferenceHandlers();

    consoleLine(QStringLiteral("MediasoupService: Connecting to ") + _config.origin.toString());
    _channel->open();
    // complete() is true only for the call that settles the result. Once the join has succeeded or
    // failed, the timer changes nothing and leaves the channel alone.
    QTimer::singleShot(_config.limits.join, this, [this, pending]() mutable {
        if (pending.complete(QStringLiteral("Timed out joining the meeting.")))
            _closeChannel();
    });
    co_return co_await pending;
}

void MediasoupService::_registerConferenceHandlers()
{
    SignallingChannel *channel = _channel;
    QObject::connect(channel, &SignallingChannel::connected, this, &MediasoupService::_handleConnected);
    QObject::connect(channel, &SignallingChannel::disconnected, this, &MediasoupService::_handleDisconnected);
    // Before the first join these end it, and the channel closes: nothing may join or
    // publish later in the background. After it, the reconnection goes on.
    const auto failJoin = [this](const QString &text) {
        if (_pendingJoin && _pendingJoin->complete(text))
            _closeChannel();
    };
    QObject::connect(channel, &SignallingChannel::connectError, this,
                     [failJoin](const QString &message) { failJoin(QStringLiteral("Connection error: ") + message); });
    QObject::connect(channel, &SignallingChannel::managerError, this,
                     [failJoin](const QString &message) { failJoin(QStringLiteral("Socket error: ") + message); });

    // The session is looked up at each event, because a rejoin replaces it. Between two sessions
    // the event is dropped.
    channel->on(QStringLiteral("newProducer"), [this](const QJsonValue &payload) {
        if (_session)
            _session->handleNewProducer(payload);
    });
    channel->on(QStringLiteral("peerDisconnected"), [this](const QJsonValue &value) {
        const std::optional<QString> socketId = readText(_asStringKeyedMap(value), "socketId");
        if (!socketId)
            return;
        // Forgotten at once, so that _reconcileRoster() does not report the same departure again
        // after a later drop.
        _knownPeers.remove(*socketId);
        if (_session)
            _session->handlePeerDisconnected(*socketId);
        if (_callbacks.onPeerDisconnected)
            _callbacks.onPeerDisconnected(*socketId);
    });
    channel->on(QStringLiteral("peerMediaStateChanged"), [this](const QJsonValue &value) {
        const QJsonObject payload = _asStringKeyedMap(value);
        const std::optional<QString> socketId = readText(payload, "socketId");
        // Our own state is already known here, and reporting it would also put us among the known
        // peers.
        if (!socketId || socketId == _localSocketId)
            return;
        _callbacks.reportPeerMediaState(*socketId, payload);
    });
    channel->on(QStringLiteral("whiteboardStateChanged"), [this](const QJsonValue &value) {
        if (_callbacks.onWhiteboardStateChanged)
            _callbacks.onWhiteboardStateChanged(readFlag(_asStringKeyedMap(value), "isOpen", false));
    });
    channel->on(QStringLiteral("whiteboardStrokeChanged"), [this](const QJsonValue &value) {
        const QJsonObject payload = _asStringKeyedMap(value);
        const QJsonObject stroke = _asStringKeyedMap(payload.value(QStringLiteral("stroke")));
        // A missing stroke, or one that is no object, reads as an empty object and is dropped
        // without a word; one that cannot be parsed is logged below.
        if (stroke.isEmpty() || !_callbacks.onWhiteboardStrokeChanged)
            return;
        try {
            _callbacks.onWhiteboardStrokeChanged(WhiteboardStroke::fromMap(stroke), readFlag(payload, "isFinal", false));
        } catch (const std::exception &error) {
            qWarning("Dropped a whiteboard stroke: %s", qPrintable(displayTextOf(error)));
        }
    });
    channel->on(QStringLiteral("whiteboardCleared"), [this](const QJsonValue &) {
        if (_callbacks.onWhiteboardCleared)
            _callbacks.onWhiteboardCleared();
    });
    channel->on(QStringLiteral("whiteboardStrokeRejected"), [this](const QJsonValue &value) {
        const QJsonObject payload = _asStringKeyedMap(value);
        const QString error = readText(payload, "error").value_or(QStringLiteral("The server refused a stroke."));
        consoleLine(QStringLiteral("MediasoupService: Stroke refused: ") + error);
        if (_callbacks.onWhiteboardStrokeRejected)
            _callbacks.onWhiteboardStrokeRejected(readText(payload, "strokeId").value_or(QString()), error);
    });
    // A closed room cannot be rejoined, so this ends the meeting for good. Any reason other than
    // "expired", or none, gives the general text.
    channel->on(QStringLiteral("roomClosed"), [this](const QJsonValue &value) {
        const bool expired = readText(_asStringKeyedMap(value), "reason") == QStringLiteral("expired");
        _loseConference(expired ? QStringLiteral("The meeting room has expired.")
                                : QStringLiteral("The meeting room was closed."),
                        true);
    });
}

void MediasoupService::_handleConnected()
{
    // Read anew on every connection, since the tests for our own events compare with it and a new
    // link may bring a new id.
    _localSocketId = _channel->id();
    consoleLine(QStringLiteral("Connected to socket %1, my socket id: %2").arg(_config.origin.toString(), _localSocketId));
    if (_lost)
        return;
    // A first join needs a waiting caller and a rejoin needs an earlier success. When the first
    // join has already failed, neither holds and a late connection does nothing.
    if (!_joined && _pendingJoin)
        _enterRoom(false, *_pendingJoin);
    else if (_joined)
        _enterRoom(true, {});
}

void MediasoupService::_handleDisconnected()
{
    consoleLine(QStringLiteral("Disconnected from socket"));
    // A drop before the first join is finished starts no recovery; that join ends by its own
    // result or by the time limit.
    if (_joined && !_lost)
        _beginRecovery();
}

// The first join of the room, or a rejoin after a drop: the same steps, in the same
// order, in a new conference session. Only the first one has a caller waiting.
QCoro::Task<> MediasoupService::_enterRoom(bool rejoin, OnceResult<std::optional<QString>> pending)
{
    const QPointer<MediasoupService> self(this);
    // Each entry takes its own number, and _beginRecovery() and _loseConference() raise it too. If
    // this entry holds 3 and the link drops, the counter goes to 4, and the late answer finds 3 !=
    // 4 and stops.
    const int generation = ++_sessionGeneration;
    // self is tested first, so the members after it are not read once the service is gone. This
    // has to be asked after each co_await, before anything else is touched.
    const auto overtaken = [&] { return !self || generation != _sessionGeneration || _lost; };
    _closeSession();
    try {
        QCoro::Task<QJsonValue> joining = _channel->request(
            QStringLiteral("joinRoom"), QJsonObject{{QStringLiteral("roomId"), _roomId}, {QStringLiteral("name"), _participantName}});
        const QJsonValue answer = co_await std::move(joining);
        if (overtaken())
            co_return;
        if (const auto error = _extractError(answer)) {
            const QString text = QStringLiteral("Failed to join room: ") + *error;
            // An error in the answer is final either way: the first join reports it and closes the
            // channel, a rejoin loses the conference. Exceptions on a rejoin are treated more
            // mildly and lead to another try.
            if (!rejoin) {
                pending.complete(text);
                _closeChannel();
            } else {
                const bool roomGone = readText(_asStringKeyedMap(answer), "code") == QStringLiteral("roomNotFound");
                _loseConference(text, roomGone);
            }
            co_return;
        }
        _session = new ConferenceSession(*_channel, *_localMedia, _callbacks, _localSocketId, _sendOnly, this);
        QObject::connect(_session, &ConferenceSession::mediaFailed, this, &MediasoupService::_handleMediaFailed);
        // While join() waits, a recovery may close this session and another may take its place;
        // the QPointer stays with this one and turns null if it is destroyed.
        const QPointer<ConferenceSession> session(_session);
        if (rejoin)
            _reconcileRoster(_asStringKeyedMap(answer).value(QStringLiteral("peers")));
        QCoro::Task<> entering = session->join();
        co_await std::move(entering);
        if (overtaken())
            co_return;
        // A server that names nobody in its answer still names every producer's owner.
        if (rejoin && !_asStringKeyedMap(answer).value(QStringLiteral("peers")).isArray() && session)
            _reconcileRoster(QJsonValue());
        // A failure here throws and fails the whole entry, although the media may already be
        // running.
        QCoro::Task<WhiteboardSnapshot> fetching = getWhiteboardSnapshot();
        const WhiteboardSnapshot snapshot = co_await std::move(fetching);
        if (overtaken())
            co_return;
        if (_callbacks.onWhiteboardSnapshot) {
            QCoro::Task<> delivered = _callbacks.onWhiteboardSnapshot(snapshot);
            co_await std::move(delivered);
        }
        if (overtaken())
            co_return;
        // Sends the current camera, microphone and screen state, including changes made while the
        // link was down, which _syncPeerMediaState() did not send then.
        QCoro::Task<> syncing = _syncPeerMediaState();
        co_await std::move(syncing);
        if (overtaken())
            co_return;
        if (rejoin) {
            _finishRecovery();
        } else {
            // Set before the result is completed, so the caller woken by it finds the meeting
            // joined, and a drop from now on starts a recovery.
            _joined = true;
            _pendingJoin.reset();
            pending.complete(std::nullopt);
        }
    } catch (const std::exception &error) {
        // An error of an overtaken entry, such as a request cut off by the drop, must not disturb
        // the entry or the recovery that replaced it.
        if (overtaken())
            co_return;
        // `pending` stays open on purpose: the join then ends through the timer in connect(), with
        // its time-out text.
        if (!rejoin && dynamic_cast<const ProducerListError *>(&error))
            co_return;
        if (!rejoin) {
            pending.complete(QStringLiteral("Failed to initialize meeting: ") + displayTextOf(error));
            _closeChannel();
            co_return;
        }
        consoleLine(QStringLiteral("MediasoupService: Rejoin failed: ") + displayTextOf(error));
        // The half-built session is removed before the next try, which may not come until the link
        // is back.
        _closeSession();
        // A drop ends this attempt and the next connection starts another; a refusal
        // on a working link is tried again shortly.
        _scheduleRejoin();
    }
}

// Tells the meeting who left while the link was down, and how those present are.
// `presentPeers` is the join answer's list; without one, the owners of the producers
// the new session found.
void MediasoupService::_reconcileRoster(const QJsonValue &presentPeers)
{
    QSet<QString> present;
    if (presentPeers.isArray()) {
        for (const QJsonValue &value : presentPeers.toArray()) {
            const QJsonObject peer = _asStringKeyedMap(value);
            const std::optional<QString> socketId = readText(peer, "socketId");
            // We are in the server's list ourselves but are no peer to report.
            if (!socketId || socketId == _localSocketId)
                continue;
            present.insert(*socketId);
            // With the callback set, this also adds newcomers to _knownPeers before the copy below
            // is taken.
            _callbacks.reportPeerMediaState(*socketId, peer);
        }
    } else if (_session) {
        present = _session->producerOwners();
    }
    // A copy, because the loop removes entries from _knownPeers. With a and b known and b and c
    // present, b and c have just been reported and a alone is now told as gone.
    const QSet<QString> known = _knownPeers;
    for (const QString &socketId : known) {
        if (present.contains(socketId))
            continue;
        _knownPeers.remove(socketId);
        if (_session)
            _session->handlePeerDisconnected(socketId);
        if (_callbacks.onPeerDisconnected)
            _callbacks.onPeerDisconnected(socketId);
    }
}

void MediasoupService::_closeChannel()
{
    if (_channel)
        _channel->close();
}

QCoro::Task<QJsonValue> MediasoupService::_emitWithAck(QString event, QJsonObject payload)
{
    // Inside this coroutine the exception reaches whoever awaits the task, so all whiteboard
    // requests fail in the same way when there is no link.
    if (!isConnected())
        throw StateError(QStringLiteral("Socket is not connected."));
    QCoro::Task<QJsonValue> asking = _channel->request(std::move(event), std::move(payload), _config.limits.request);
    co_return co_await std::move(asking);
}

QCoro::Task<WhiteboardSnapshot> MediasoupService::getWhiteboardSnapshot()
{
    QCoro::Task<QJsonValue> asking = _emitWithAck(QStringLiteral("getWhiteboardState"), QJsonObject());
    const QJsonValue answer = co_await std::move(asking);
    if (const auto error = _extractError(answer))
        throw StateError(*error);
    // This answer is the snapshot itself, whereas the answers to changes carry it under
    // "whiteboard", as _whiteboardRequest() reads it.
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
    // Strokes are sent without waiting for an answer, and without a link they are dropped, not
    // stored. A refusal comes back later as "whiteboardStrokeRejected".
    if (!isConnected())
        return;
    _channel->send(QStringLiteral("whiteboardStroke"),
                   QJsonObject{{QStringLiteral("stroke"), stroke.toMap()}, {QStringLiteral("isFinal"), isFinal}});
}

// Gives the error text of an answer, or nothing when the answer is no object or its "error" is
// missing or null. A QJsonDocument holds only an object or an array, so another value is wrapped
// and the brackets are cut off again: 5 becomes [5] and then 5.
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

// Anything that is no object becomes an empty one, so nested lookups need no checks: a missing key
// simply reads as undefined.
QJsonObject MediasoupService::_asStringKeyedMap(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

void ConferenceCallbacks::reportPeerMediaState(const QString &socketId, const QJsonObject &state) const
{
    if (!onPeerMediaStateChanged)
        return;
    // What the server leaves out reads as the usual state: an empty object reports a peer that is
    // not muted, has video on, shares no screen and has rotation 0.
    onPeerMediaStateChanged(socketId, readText(state, "name"), !readFlag(state, "audioEnabled", true),
                            readFlag(state, "videoEnabled", true), readFlag(state, "screenSharing", false),
                            MediasoupService::_normalizeRotation(state.value(QStringLiteral("rotation"))));
}

int MediasoupService::_normalizeRotation(const QJsonValue &value)
{
    // A missing rotation, null or text counts as no rotation.
    if (!value.isDouble())
        return 0;
    // Cuts towards zero, so 89.9 gives 89 and -0.5 gives 0. The value is not folded into one turn:
    // 450 stays 450.
    const double truncated = std::trunc(value.toDouble());
    // Saturate what no int can hold rather than overflow.
    if (truncated >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (truncated <= std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    // Only values strictly between the limits of int get here, which the cast needs: converting a
    // double that does not fit is undefined behaviour.
    return static_cast<int>(truncated);
}

} // namespace corvane
