// A conference session: the device, publishing on the send transport, and consuming
// everyone else on the receive transport (nobody when send-only).
#include "services/conference_session.h"

#include "platform/async/errors.h"
#include "platform/async/console.h"
#include "platform/sfu/consumer.h"
#include "platform/sfu/device.h"
#include "platform/sfu/ortc.h"
#include "platform/sfu/producer.h"
#include "platform/sfu/transport.h"
#include "services/local_media.h"
#include "services/payload_readers.h"
#include "services/signalling_channel.h"

#include <QJsonArray>
#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <utility>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// ICE rides out short gaps by itself; longer ones need new transports.
constexpr auto disconnectedTransportLimit = 4s;
// Ten looks, 200 ms apart, let _consume wait about two seconds for the receive transport before it
// gives up.
constexpr int recvTransportLooks = 10;
constexpr auto recvTransportLookInterval = 200ms;

using payload::readText;

// Anything that is not an object becomes an empty one, so later lookups find missing values and
// need no type check of their own.
QJsonObject asObject(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

// Absent text is written as an explicit JSON null, which keeps the key in the object; an undefined
// value would drop it.
QJsonValue textOrNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Publishing failures do not end the join; they are reported as two lines: what
// failed, then where (C++ keeps no stack of its own to print).
void printPublishingFailure(const QString &prefix, const std::exception &error, const char *where)
{
    consoleLine(prefix + displayTextOf(error));
    consoleLine(QStringLiteral("    at MediasoupService::") + QLatin1String(where));
}

// One entry per producer. A simulcast producer's senders come smallest picture first:
// its entry tells of the largest, the one a full-size view decodes.
QJsonArray producerStats(const QJsonObject &transportStats)
{
    // Senders with the same producerId must be neighbours for this to work. For ids A, A, B the
    // second A removes the entry of the first and takes its place, which leaves the larger A and
    // then B.
    QJsonArray producers;
    QString previousId;
    for (const QJsonValue &value : transportStats.value(QStringLiteral("senders")).toArray()) {
        const QJsonObject sender = value.toObject();
        const QString producerId = sender.value(QStringLiteral("producerId")).toString();
        // The exchange compares with the previous id and stores the current one in a single step.
        // An empty id is never merged, so senders without an id keep separate entries.
        if (!producerId.isEmpty() && producerId == std::exchange(previousId, producerId))
            producers.removeLast();
        QJsonObject producer{
            {QStringLiteral("kind"), sender.value(QStringLiteral("kind"))},
            {QStringLiteral("source"), sender.value(QStringLiteral("appData")).toObject().value(QStringLiteral("source"))},
            {QStringLiteral("packetsSent"), sender.value(QStringLiteral("packetsSent"))},
        };
        if (sender.contains(QStringLiteral("framesSent")))
            producer.insert(QStringLiteral("framesSent"), sender.value(QStringLiteral("framesSent")));
        producers.append(producer);
    }
    return producers;
}

QJsonArray consumerStats(const QJsonObject &transportStats)
{
    QJsonArray consumers;
    for (const QJsonValue &value : transportStats.value(QStringLiteral("receivers")).toArray()) {
        const QJsonObject receiver = value.toObject();
        // The peer id comes from the data _consume attached to the consumer. It is null there when
        // the announcement named no socket, and such a receiver is listed under "unknown".
        const QJsonValue peerId = receiver.value(QStringLiteral("appData")).toObject().value(QStringLiteral("peerId"));
        // Measurements the receiver lacks are undefined values, which QJsonObject does not store:
        // an audio entry without picture sizes simply has no width or height key.
        consumers.append(QJsonObject{
            {QStringLiteral("peerId"), peerId.isString() ? peerId : QJsonValue(QStringLiteral("unknown"))},
            {QStringLiteral("kind"), receiver.value(QStringLiteral("kind"))},
            {QStringLiteral("framesDecoded"), receiver.value(QStringLiteral("framesDecoded"))},
            {QStringLiteral("width"), receiver.value(QStringLiteral("width"))},
            {QStringLiteral("height"), receiver.value(QStringLiteral("height"))},
            {QStringLiteral("packetsReceived"), receiver.value(QStringLiteral("packetsReceived"))},
            {QStringLiteral("bytesReceived"), receiver.value(QStringLiteral("bytesReceived"))},
        });
    }
    return consumers;
}

} // namespace

ConferenceSession::ConferenceSession(SignallingChannel &channel, LocalMedia &localMedia,
                                     const ConferenceCallbacks &callbacks, QString localSocketId, bool sendOnly,
                                     QObject *parent)
    : QObject(parent), _channel(channel), _localMedia(localMedia), _callbacks(callbacks),
      _localSocketId(std::move(localSocketId)), _sendOnly(sendOnly)
{
    _disconnectedTransportTimer.setSingleShot(true);
    _disconnectedTransportTimer.setInterval(disconnectedTransportLimit);
    // Fires when a transport has stayed disconnected for the whole limit. The session does not
    // close itself then; it reports the failure and leaves the decision to whoever listens to
    // mediaFailed.
    QObject::connect(&_disconnectedTransportTimer, &QTimer::timeout, this,
                     [this] { emit mediaFailed(QStringLiteral("The media connection was interrupted.")); });
}

ConferenceSession::~ConferenceSession()
{
    close();
}

// Ends the session once; a second call, such as the one from the destructor after an explicit
// close, returns at once. The transports are closed but not reset, so a non-null transport does
// not mean an open session, and the other methods test _closed as well.
void ConferenceSession::close()
{
    if (_closed)
        return;
    // Set before anything is closed, so that state changes and resumed coroutines arriving during
    // the teardown already see a closed session and stop.
    _closed = true;
    _disconnectedTransportTimer.stop();
    // Closing a transport closes its producers and consumers; the user's own tracks
    // stay, for the next session to publish.
    if (_sendTransport)
        _sendTransport->close();
    if (_recvTransport)
        _recvTransport->close();
    _videoProducer.reset();
    _audioProducer.reset();
    _consumersByPeer.clear();
}

webrtc::StreamPtr ConferenceSession::_createLocalStream(const QString &id) const
{
    return std::make_shared<webrtc::MediaStream>(id);
}

// Brings the session up: device, send transport, publishing, receive transport, then the producers
// already present. Errors in the device, the transports or the producer list leave through the
// exception; failures to publish a track are handled in _publish and do not stop the join.
QCoro::Task<> ConferenceSession::join()
{
    const QPointer<ConferenceSession> self(this);
    // The session can be closed or destroyed during any of the awaits below. The pointer is tested
    // first, since _closed may not be read on a destroyed session, and throwing ends the join
    // before it touches a member again.
    const auto ensureOpen = [&self] {
        if (!self || self->_closed)
            throw StateError(QStringLiteral("The conference session was closed while joining."));
    };
    // The device has to be loaded first: both transports are created from it, and _consume sends
    // its capabilities.
    QCoro::Task<> loading = _loadDevice();
    co_await std::move(loading);
    ensureOpen();
    // Neither transport waits for the other, nor the list of who sends: all three are
    // asked for at once. They are put to use in the order the join reports them.
    QCoro::Task<QJsonObject> askingSend = _requestTransport(true);
    // Calling a QCoro task starts it at once, so this request is already on its way while the send
    // side is set up and published. The await further down merely collects the answer.
    QCoro::Task<QJsonObject> askingRecv = _requestTransport(false);
    QCoro::Task<QJsonValue> askingProducers = _channel.request(QStringLiteral("getProducers"), QJsonObject());
    const QJsonObject sendParams = co_await std::move(askingSend);
    ensureOpen();
    _createSendTransport(sendParams);
    QCoro::Task<> publishing = _publish();
    // Publishing finishes before the receive transport is created. A producer announced in the
    // meantime is not lost: its _consume waits for that transport.
    co_await std::move(publishing);
    ensureOpen();
    const QJsonObject recvParams = co_await std::move(askingRecv);
    ensureOpen();
    _createRecvTransport(recvParams);
    const QJsonValue producers = co_await std::move(askingProducers);
    ensureOpen();
    _consumePresentProducers(producers);
}

// Asks the router what it can handle and loads a new device with the answer. An answer that is not
// an object ends the join with a DataTypeError, before a device exists.
QCoro::Task<> ConferenceSession::_loadDevice()
{
    const QPointer<ConferenceSession> self(this);
    QCoro::Task<QJsonValue> asking = _channel.request(QStringLiteral("getRouterRtpCapabilities"), QJsonObject());
    const QJsonValue capabilities = co_await std::move(asking);
    // Checked here as well as in join, because the lines below write to _device, which must not
    // happen once the session is gone.
    if (!self || _closed)
        throw StateError(QStringLiteral("The conference session was closed while joining."));
    if (!capabilities.isObject())
        throw DataTypeError(QStringLiteral("The router's RTP capabilities are not an object."));
    _device = std::make_unique<sfu::Device>();
    _device->load(capabilities.toObject());
    consoleLine(QStringLiteral("Mediasoup device loaded"));
}

// Asks the server for one transport, the sending one when sender is true, and returns its
// parameters. An error in the answer becomes an exception; an answer without readable params gives
// an empty object. No member is used after the await, so the request may outlast the session.
QCoro::Task<QJsonObject> ConferenceSession::_requestTransport(bool sender)
{
    QCoro::Task<QJsonValue> asking =
        _channel.request(QStringLiteral("createWebRtcTransport"), QJsonObject{{QStringLiteral("sender"), sender}});
    const QJsonValue answer = co_await std::move(asking);
    if (const auto error = MediasoupService::_extractError(answer))
        throw StateError(*error);
    co_return asObject(asObject(answer).value(QStringLiteral("params")));
}

// Turns the states of a transport into mediaFailed. "failed" is reported at once, while
// "disconnected" starts a four-second grace period that "connected" ends.
void ConferenceSession::_watchTransport(sfu::Transport *transport)
{
    QObject::connect(transport, &sfu::Transport::connectionStateChanged, this, [this](const QString &state) {
        // A state change that arrives after close belongs to the teardown and must not be reported
        // as a media failure.
        if (_closed)
            return;
        if (state == QLatin1String("failed"))
            emit mediaFailed(QStringLiteral("The media connection failed."));
        else if (state == QLatin1String("disconnected"))
            _disconnectedTransportTimer.start();
        else if (state == QLatin1String("connected"))
            _disconnectedTransportTimer.stop();
    });
}

// Lets the transport pass its DTLS parameters to the server when it wants to connect. The handler
// holds guarded pointers, because both the session and the transport can go while the server is
// answering.
void ConferenceSession::_installTransportConnectHandler(sfu::Transport *transport)
{
    const QPointer<sfu::Transport> guarded(transport);
    const QPointer<ConferenceSession> self(this);
    transport->setConnectHandler([self, guarded](QJsonObject dtlsParameters, sfu::Transport::Callback callback,
                                                 sfu::Transport::Errback errback) {
        // The values go in as parameters, not captures: a coroutine copies its parameters into its
        // own frame, whereas captures live in the lambda object, which is gone at the end of this
        // statement while the coroutine may still be waiting.
        [](QPointer<ConferenceSession> session, QPointer<sfu::Transport> target, QJsonObject parameters,
           sfu::Transport::Callback done, sfu::Transport::Errback failed) -> QCoro::Task<> {
            if (!session || !target)
                co_return;
            try {
                // The target is still there at this point, as nothing has been awaited since the
                // check above. After the await it has to be tested again.
                QCoro::Task<QJsonValue> asking = session->_channel.request(
                    QStringLiteral("connectTransport"),
                    QJsonObject{{QStringLiteral("transportId"), target->id()},
                                {QStringLiteral("dtlsParameters"), parameters}});
                co_await std::move(asking);
                // Whatever the server answers, the transport goes on: its own checks
                // (ICE, DTLS) tell whether the connection works.
                if (target)
                    done();
            } catch (const std::exception &error) {
                // A request that throws, unlike an answer with an error in it, does fail the
                // connection attempt.
                if (target)
                    failed(displayTextOf(error));
            }
        }(self, guarded, std::move(dtlsParameters), std::move(callback), std::move(errback));
    });
}

// Creates the send transport and installs its hooks and handlers before _publish produces on it.
// There is no await in between, so nothing can be produced while a handler is missing.
void ConferenceSession::_createSendTransport(const QJsonObject &params)
{
    const QPointer<ConferenceSession> self(this);
    _sendTransport = _device->createSendTransport(params);
    sfu::SendTransport *transport = _sendTransport.get();
    // The finished producer arrives through this hook and not as a result of produce(), so
    // _handleProducer is the place where it is stored.
    transport->setProducerHook([this](std::shared_ptr<sfu::Producer> producer) { _handleProducer(std::move(producer)); });
    _installTransportConnectHandler(transport);
    _watchTransport(transport);
    const QPointer<sfu::SendTransport> guarded(transport);
    // Asks the server to create its side of a producer. The transport needs the server's id to go
    // on, so one of the two callbacks is called with the outcome unless the session or the
    // transport has gone.
    transport->setProduceHandler([self, guarded](QString kind, QJsonObject rtpParameters, QJsonObject appData,
                                                 std::function<void(QString)> callback, sfu::Transport::Errback errback) {
        [](QPointer<ConferenceSession> session, QPointer<sfu::SendTransport> target, QJsonObject payload,
           std::function<void(QString)> done, sfu::Transport::Errback failed) -> QCoro::Task<> {
            if (!session || !target)
                co_return;
            try {
                QCoro::Task<QJsonValue> asking = session->_channel.request(QStringLiteral("produce"), payload);
                const QJsonValue answer = co_await std::move(asking);
                const QJsonValue id = asObject(answer).value(QStringLiteral("id"));
                if (!target)
                    co_return;
                // An answer without a text id is a failure even if it carries no error; the
                // transport then gets the server's error text or, without one, the fixed sentence.
                if (id.isString())
                    done(id.toString());
                else
                    failed(MediasoupService::_extractError(answer).value_or(QStringLiteral("The server made no producer.")));
            } catch (const std::exception &error) {
                if (target)
                    failed(displayTextOf(error));
            }
        }(self, guarded,
          QJsonObject{{QStringLiteral("transportId"), guarded->id()},
                      {QStringLiteral("kind"), kind},
                      {QStringLiteral("rtpParameters"), rtpParameters},
                      {QStringLiteral("appData"), appData}},
          std::move(callback), std::move(errback));
    });
    consoleLine(QStringLiteral("Send transport created"));
}

// Publishes the video track, then the microphone, each with its own error handling: a camera that
// cannot be published leaves the microphone unaffected. It returns normally even if both fail, so
// join goes on to receiving.
QCoro::Task<> ConferenceSession::_publish()
{
    const QPointer<ConferenceSession> self(this);
    if (const webrtc::TrackPtr video = _localMedia.publishedVideoTrack()) {
        try {
            QCoro::Task<> producing = _produceVideoTrack(video);
            co_await std::move(producing);
            consoleLine(QStringLiteral("MediasoupService: Producer initiated"));
        } catch (const std::exception &error) {
            printPublishingFailure(QStringLiteral("Error producing: "), error, "_produceVideoTrack");
        }
    }
    // Producing the video may have taken a while. If the session closed meanwhile, the microphone
    // must not be published on its transport.
    if (!self || _closed)
        co_return;
    // Read after the video is done, not at the start, so a microphone switched during that wait is
    // the one published. A stopped track would send nothing and is left out.
    const webrtc::TrackPtr audio = _localMedia.microphoneTrack();
    if (audio && !audio->isStopped()) {
        try {
            QCoro::Task<> producing = _produceAudioTrack(audio);
            co_await std::move(producing);
            consoleLine(QStringLiteral("MediasoupService: Audio producer initiated"));
        } catch (const std::exception &error) {
            printPublishingFailure(QStringLiteral("Error producing audio: "), error, "_createSendTransport");
        }
    }
}

QCoro::Task<> ConferenceSession::_produceAudioTrack(webrtc::TrackPtr track)
{
    if (!_sendTransport)
        throw StateError(QStringLiteral("There is no send transport."));
    // The track is wrapped in a stream of its own, named after the track id: track "abc" travels
    // in stream "stream-abc".
    webrtc::StreamPtr stream = _createLocalStream(QStringLiteral("stream-") + track->id());
    stream->addTrack(track);
    sfu::ProduceOptions options;
    options.track = track;
    options.stream = stream;
    options.source = QStringLiteral("mic");
    options.appData = QJsonObject{{QStringLiteral("source"), QStringLiteral("mic")}};
    // The microphone outlives the session: the next one publishes the same track.
    options.stopTracks = false;
    QCoro::Task<> producing = _sendTransport->produce(std::move(options));
    co_await std::move(producing);
}

QCoro::Task<> ConferenceSession::_produceVideoTrack(webrtc::TrackPtr track)
{
    // Set before the first wait, so that applyPublishedVideoTrack does not start a second video
    // producer while this one is being made. _handleProducer clears it on success, the catch below
    // on failure.
    _videoProduceInFlight = true;
    const QPointer<ConferenceSession> self(this);
    try {
        if (!_sendTransport)
            throw StateError(QStringLiteral("There is no send transport."));
        const QString source = _localMedia.publishedVideoSource();
        webrtc::StreamPtr stream = _createLocalStream(QStringLiteral("stream-") + track->id());
        stream->addTrack(track);
        sfu::ProduceOptions options;
        options.track = track;
        options.stream = stream;
        options.source = source;
        options.appData = QJsonObject{
            {QStringLiteral("source"), source},
            {QStringLiteral("rotation"), source == QLatin1String("screen") ? 0 : _localMedia.localRotation()}};
        // The camera track outlives the producer: the preview and self-view keep it.
        options.stopTracks = false;
        // A small layer beside the full one: a tile in a grid of many costs its
        // receiver a ninth of the decoding.
        options.scaleResolutionDownBy = {webrtc::smallLayerScale, 1};
        options.frameSize = _localMedia.videoSize();
        QCoro::Task<> producing = _sendTransport->produce(std::move(options));
        co_await std::move(producing);
    } catch (...) {
        // The error may arrive after the session was destroyed, and then the flag is gone too. The
        // error is passed on in both cases; the callers report it.
        if (self)
            _videoProduceInFlight = false;
        throw;
    }
}

// Receives a finished producer from the send transport's hook and keeps it. Anything whose kind is
// not "video" is stored as the audio producer.
void ConferenceSession::_handleProducer(std::shared_ptr<sfu::Producer> producer)
{
    if (producer->kind() != QLatin1String("video")) {
        _audioProducer = std::move(producer);
        return;
    }
    // The flag and the producer are updated before the check below runs, so
    // applyPublishedVideoTrack finds the new producer and replaces its track instead of producing
    // again.
    _videoProduceInFlight = false;
    _videoProducer = std::move(producer);
    // What is published may have changed while the producer was made.
    [](QPointer<ConferenceSession> self) -> QCoro::Task<> {
        // Nobody awaits this coroutine, so it has to catch its own errors; they are logged, and
        // the producer stays in place.
        if (!self)
            co_return;
        try {
            QCoro::Task<> applying = self->applyPublishedVideoTrack();
            co_await std::move(applying);
        } catch (const std::exception &error) {
            qWarning("Switching the published video failed: %s", qPrintable(displayTextOf(error)));
        }
    }(QPointer<ConferenceSession>(this));
}

// Brings the published video in line with what LocalMedia now offers. An existing producer gets
// the new track, even a null one; without a producer a new one is made if there is a track. While
// one is still being made nothing happens: if the user changes from camera to screen then,
// _handleProducer calls this again and the screen track goes in.
QCoro::Task<> ConferenceSession::applyPublishedVideoTrack()
{
    const webrtc::TrackPtr next = _localMedia.publishedVideoTrack();
    if (!_sendTransport || _closed)
        co_return;
    if (_videoProducer) {
        // A local owner: the session may drop the producer while this waits.
        const std::shared_ptr<sfu::Producer> producer = _videoProducer;
        QCoro::Task<> replacing = producer->replaceTrack(next);
        co_await std::move(replacing);
    } else if (next && !_videoProduceInFlight) {
        QCoro::Task<> producing = _produceVideoTrack(next);
        co_await std::move(producing);
    }
}

// Swaps the microphone of an existing audio producer. It does not create one, and a missing or
// stopped track leaves the producer as it is.
QCoro::Task<> ConferenceSession::applyMicrophoneTrack()
{
    const webrtc::TrackPtr next = _localMedia.microphoneTrack();
    if (!_audioProducer || _closed || !next || next->isStopped())
        co_return;
    // Held locally for the same reason as the video producer: close() may reset the member during
    // the wait.
    const std::shared_ptr<sfu::Producer> producer = _audioProducer;
    QCoro::Task<> replacing = producer->replaceTrack(next);
    co_await std::move(replacing);
}

// Creates the receive transport with its hooks in one go, without an await. Any _consume that is
// waiting looks at _recvTransport and goes on once it is set, so the consumer hook must be in
// place by then.
void ConferenceSession::_createRecvTransport(const QJsonObject &params)
{
    _recvTransport = _device->createRecvTransport(params);
    _recvTransport->setConsumerHook([this](std::shared_ptr<sfu::Consumer> consumer) { _handleConsumer(std::move(consumer)); });
    _installTransportConnectHandler(_recvTransport.get());
    _watchTransport(_recvTransport.get());
    consoleLine(QStringLiteral("Recv transport created"));
}

// Works through the producers that were there before this session. Unlike a live announcement, an
// unreadable list or entry throws and ends the join; entries before the bad one have already been
// reported and may be being consumed.
void ConferenceSession::_consumePresentProducers(const QJsonValue &answer)
{
    if (!answer.isArray())
        throw ProducerListError(QStringLiteral("The list of producers is not a list."));
    for (const QJsonValue &value : answer.toArray()) {
        const QJsonObject entry = asObject(value);
        if (const std::optional<QString> owner = readText(entry, "socketId"))
            _producerOwners.insert(*owner);
        if (!_reportProducerEntry(entry))
            throw ProducerListError(QStringLiteral("A producer entry names no producer or no readable rotation."));
    }
}

// Handles a producer announced while the session runs. The result of _reportProducerEntry is
// deliberately not used: one unreadable announcement is passed over and the conference goes on.
void ConferenceSession::handleNewProducer(const QJsonValue &payload)
{
    const QJsonObject entry = asObject(payload);
    const std::optional<QString> socketId = readText(entry, "socketId");
    // An announcement without a socket id is an empty optional, which differs from the local id,
    // so it goes on and is treated as coming from an unknown peer.
    if (socketId == _localSocketId || _closed)
        return;
    const QJsonValue producerId = entry.value(QStringLiteral("producerId"));
    consoleLine(QStringLiteral("New producer: ") + producerId.toVariant().toString() + QStringLiteral(" from ") +
                socketId.value_or(QStringLiteral("null")));
    _reportProducerEntry(entry);
}

// Reports the entry's media state and, unless send-only, starts consuming its
// producer. False when the entry cannot be consumed (no text producer id, or a
// rotation that is no number).
bool ConferenceSession::_reportProducerEntry(const QJsonObject &entry)
{
    const std::optional<QString> socketId = readText(entry, "socketId");
    // Our own entries and those of peers who have left are skipped, not faulty. They return true,
    // because false makes _consumePresentProducers throw.
    if (socketId == _localSocketId || (socketId && _departedPeers.contains(*socketId)))
        return true;
    const std::optional<QString> name = readText(entry, "name");
    const QJsonValue rotation = entry.value(QStringLiteral("rotation"));
    // Reported before the entry is checked, so a send-only session, a repeated entry and one that
    // cannot be consumed still tell the peer's media state.
    _callbacks.reportPeerMediaState(socketId.value_or(QStringLiteral("unknown")), entry);
    const QJsonValue producerId = entry.value(QStringLiteral("producerId"));
    // A null or missing rotation is acceptable; a text such as "90" is not.
    const bool rotationReadable = rotation.isDouble() || rotation.isNull() || rotation.isUndefined();
    if (!producerId.isString() || !rotationReadable)
        return false;
    // The same producer can be in the list the join asked for and in a "newProducer" message.
    // Whichever comes second finds the id here and is not consumed again.
    if (_sendOnly || _consumedProducerIds.contains(producerId.toString()))
        return true;
    // Noted before the consume starts, since a second announcement can arrive while the first is
    // still waiting for the server.
    _consumedProducerIds.insert(producerId.toString());
    [](QPointer<ConferenceSession> self, QString producer, std::optional<QString> peerId, std::optional<QString> peerName,
       int degrees) -> QCoro::Task<> {
        // Each producer is consumed by its own coroutine, so a slow or failing one does not hold
        // up the others. Nobody awaits it, hence the error is logged here.
        if (!self)
            co_return;
        try {
            QCoro::Task<> consuming = self->_consume(producer, peerId, peerName, degrees);
            co_await std::move(consuming);
        } catch (const std::exception &error) {
            consoleLine(QStringLiteral("Consume error: ") + displayTextOf(error));
        }
    }(QPointer<ConferenceSession>(this), producerId.toString(), socketId, name,
      MediasoupService::_normalizeRotation(rotation));
    return true;
}

// Asks the server for a consumer of one producer and creates its counterpart on the receive
// transport. The new consumer does not come back from here: the transport hands it to
// _handleConsumer, which finds the peer, rotation and layers in the appData packed below.
QCoro::Task<> ConferenceSession::_consume(QString producerId, std::optional<QString> peerId,
                                          std::optional<QString> peerName, int rotation)
{
    const QPointer<ConferenceSession> self(this);
    // "newProducer" can come while the join is still creating the receive transport.
    for (int look = 0; look < recvTransportLooks && !_recvTransport && !_closed; ++look) {
        QCoro::Task<> waiting = QCoro::sleepFor(recvTransportLookInterval);
        co_await std::move(waiting);
        if (!self)
            co_return;
    }
    if (_closed)
        co_return;
    // Reached without a transport after the looks are used up, when the join has been slower than
    // about two seconds or has failed.
    if (!_recvTransport || !_device) {
        consoleLine(QStringLiteral("Failed to create recv transport"));
        co_return;
    }
    const QJsonObject request{{QStringLiteral("producerId"), producerId},
                              {QStringLiteral("transportId"), _recvTransport->id()},
                              {QStringLiteral("rtpCapabilities"), _device->rtpCapabilities()}};
    // This request has a time limit of its own, taken from the channel's limits.
    QCoro::Task<QJsonValue> asking = _channel.request(QStringLiteral("consume"), request, _channel.limits().consume);
    const QJsonValue answer = co_await std::move(asking);
    // The state is checked afresh after the wait, because the session may have been closed or
    // destroyed while the server was answering.
    if (!self || _closed || !_recvTransport)
        co_return;
    // A refusal by the server concerns this one producer: it is logged and the session carries on.
    if (const auto error = MediasoupService::_extractError(answer)) {
        consoleLine(QStringLiteral("Consume error: ") + *error);
        co_return;
    }
    const QJsonObject params = asObject(asObject(answer).value(QStringLiteral("params")));
    const QJsonValue kind = params.value(QStringLiteral("kind"));

    sfu::ConsumeOptions options;
    options.id = params.value(QStringLiteral("id")).toString();
    options.producerId = params.value(QStringLiteral("producerId")).toString();
    // Everything except "audio" is consumed as video. The kind in appData below keeps the server's
    // own value, so the two can differ for an unexpected answer.
    options.kind = kind == QJsonValue(QStringLiteral("audio")) ? QStringLiteral("audio") : QStringLiteral("video");
    options.rtpParameters = asObject(params.value(QStringLiteral("rtpParameters")));
    options.peerId = peerId.value_or(QStringLiteral("unknown"));
    // Here an absent peer id stays null, while options.peerId above says "unknown";
    // _handleConsumer maps the null to "unknown" again when it reads it.
    options.appData = QJsonObject{{QStringLiteral("peerId"), textOrNull(peerId)},
                                  {QStringLiteral("peerName"), textOrNull(peerName)},
                                  {QStringLiteral("rotation"), rotation},
                                  {QStringLiteral("kind"), kind}};
    // Copied just when the server sent layers. Without the key _handleConsumer gets an undefined
    // value for them.
    if (params.contains(QStringLiteral("layers")))
        options.appData.insert(QStringLiteral("layers"), params.value(QStringLiteral("layers")));
    // "resume" follows once the consumer exists here (the consumer hook).
    QCoro::Task<> consuming = _recvTransport->consume(std::move(options));
    co_await std::move(consuming);
}

// Takes over a consumer the receive transport has just created: stores it under its peer, asks the
// server to start sending, follows the size of its views and hands the stream to the callback. A
// consumer that comes too late is closed instead.
void ConferenceSession::_handleConsumer(std::shared_ptr<sfu::Consumer> consumer)
{
    const QJsonObject appData = consumer->appData();
    const QString peerId = readText(appData, "peerId").value_or(QStringLiteral("unknown"));
    // Gone while the consume was under way: nothing of theirs is shown or kept.
    if (_closed || _departedPeers.contains(peerId)) {
        consumer->close();
        return;
    }
    // This list keeps the consumer alive until the peer leaves or the session closes. Consumers
    // without a peer id share the entry "unknown".
    _consumersByPeer[peerId].append(consumer);
    // The server holds the consumer paused until asked, and is asked only now that its
    // section is negotiated here: webrtcbin 1.22 crashes on packets of a section it
    // has not negotiated yet (and may reject an earlier section on the way).
    _channel.send(QStringLiteral("resume"), QJsonObject{{QStringLiteral("consumerId"), consumer->id()}});
    _followViews(consumer, sfu::ortc::simulcastLayers(appData.value(QStringLiteral("layers"))));
    const QJsonValue rotationValue = appData.value(QStringLiteral("rotation"));
    // A missing or unreadable rotation counts as 0 degrees, so the callback receives a number in
    // all cases.
    const int rotation = rotationValue.isDouble() ? MediasoupService::_normalizeRotation(rotationValue) : 0;
    const QString kind = readText(appData, "kind").value_or(QStringLiteral("unknown"));
    const webrtc::StreamPtr stream = consumer->stream();
    consoleLine(QStringLiteral("MediasoupService: \U0001F4F1 Consumer created! Stream ID: %1 | Signaling Rotation "
                               "Metadata: %2 degrees | Kind: %3")
                    .arg(stream->id())
                    .arg(rotation)
                    .arg(kind));
    // The callback is optional. Without it the consumer is still kept and resumed, but its stream
    // goes to nobody from here.
    if (!_callbacks.onRemoteStream)
        return;
    const std::optional<QString> peerName = readText(appData, "peerName");
    // The callback and the stream are passed by value, so the delivery has its own copies and can
    // finish even if the session goes away while it waits.
    [](QPointer<ConferenceSession> self, std::function<QCoro::Task<>(webrtc::StreamPtr, QString, std::optional<QString>,
                                                                      int, QString)> deliver,
       webrtc::StreamPtr delivered, QString peer, std::optional<QString> name, int degrees,
       QString trackKind) -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            QCoro::Task<> handing = deliver(delivered, peer, name, degrees, trackKind);
            co_await std::move(handing);
        } catch (const std::exception &error) {
            qWarning("A received stream could not be shown: %s", qPrintable(displayTextOf(error)));
        }
    }(QPointer<ConferenceSession>(this), _callbacks.onRemoteStream, stream, peerId, peerName, rotation, kind);
}

// The views of a simulcast consumer's track settle within a turn of the event loop (a
// view hands over its sink, then its size), so the layer is chosen after that. Until a
// view has told a size, the server's choice (the largest layer) stands: a view sizes
// itself by the first picture.
void ConferenceSession::_followViews(const std::shared_ptr<sfu::Consumer> &consumer, const QList<QSize> &layers)
{
    // Without layers the consumer is not simulcast and there is nothing to choose.
    if (layers.isEmpty())
        return;
    struct Choice {
        // The layer last asked for. It starts at -1, which is no layer, so the first choice
        // differs from it and is sent.
        int sent = -1;
        // Becomes true with the first real size and stays so. A view that later disappears
        // therefore still leads to a new choice, while the time before the first size does not.
        bool sized = false;
        // True while a choice is waiting for the next turn of the event loop; it merges several
        // size changes into one.
        bool pending = false;
    };
    // Shared, because the lambdas below are copied into the connection and the timer, and all
    // copies must see the same state.
    const auto choice = std::make_shared<Choice>();
    // Weak, so that a connection on the consumer's own track does not keep the consumer alive
    // after the session has dropped it.
    const std::weak_ptr<sfu::Consumer> followed = consumer;
    const auto choose = [this, choice, followed, layers] {
        // Cleared before the early returns; otherwise one that returns early would block all later
        // choices.
        choice->pending = false;
        const std::shared_ptr<sfu::Consumer> consumer = followed.lock();
        if (!consumer || consumer->closed() || _closed)
            return;
        const std::optional<QSize> needed = consumer->track()->neededViewSize();
        choice->sized = choice->sized || (needed && !needed->isEmpty());
        const int layer = sfu::ortc::spatialLayerFor(layers, needed);
        // While no size is known the exchange is not reached and sent stays -1. Afterwards the
        // choices 1, 1, 0 send two messages: the first 1 and the 0, as the repeated 1 equals the
        // stored layer.
        if (!choice->sized || layer == std::exchange(choice->sent, layer))
            return;
        _channel.send(QStringLiteral("setConsumerPreferredLayers"),
                      QJsonObject{{QStringLiteral("consumerId"), consumer->id()}, {QStringLiteral("spatialLayer"), layer}});
    };
    QObject::connect(consumer->track().get(), &webrtc::MediaStreamTrack::neededViewSizeChanged, this,
                     [this, choice, choose] {
                         // A view that reports its sink and then its size in the same turn raises
                         // two changes; the second finds pending set, so choose runs once and sees
                         // both.
                         if (!std::exchange(choice->pending, true))
                             QTimer::singleShot(0, this, choose);
                     });
}

// Drops everything received from a peer who has left and ignores that socket id from then on.
void ConferenceSession::handlePeerDisconnected(const QString &socketId)
{
    // This covers consumes still under way, which have no entry in _consumersByPeer yet:
    // _handleConsumer finds the id here and closes their consumer when it arrives.
    _departedPeers.insert(socketId);
    _producerOwners.remove(socketId);
    // take() removes the peer's list from the map before the consumers are closed, and the loop
    // keeps the returned list, and so the consumers, alive until it ends.
    for (const std::shared_ptr<sfu::Consumer> &consumer : _consumersByPeer.take(socketId))
        consumer->close();
}

// Reads the statistics of both transports, one after the other, and reduces them to short lists. A
// transport that is missing or closed gives an empty list, not an error, so this can be called at
// any stage of the session.
QCoro::Task<QJsonObject> ConferenceSession::mediaStats()
{
    const QPointer<ConferenceSession> self(this);
    QJsonObject sendStats;
    if (_sendTransport && !_closed) {
        QCoro::Task<QJsonObject> reading = _sendTransport->getStats();
        sendStats = co_await std::move(reading);
    }
    QJsonObject receiveStats;
    // The session may have been destroyed while the send side was read, so self is tested before
    // the members. After the next await just local values are used, and the figures already read
    // are still returned.
    if (self && _recvTransport && !_closed) {
        QCoro::Task<QJsonObject> reading = _recvTransport->getStats();
        receiveStats = co_await std::move(reading);
    }
    co_return QJsonObject{{QStringLiteral("consumers"), consumerStats(receiveStats)},
                          {QStringLiteral("producers"), producerStats(sendStats)}};
}

} // namespace corvane
