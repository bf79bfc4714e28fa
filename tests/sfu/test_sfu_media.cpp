// The mediasoup client against the bundled server's real mediasoup: two participants
// of one room, one sending the fake camera and microphone, the other receiving them;
// also through a UDP relay that loses packets, and towards a candidate that never answers.
#include "platform/async/errors.h"
#include "platform/async/once_result.h"
#include "platform/sfu/consumer.h"
#include "platform/sfu/device.h"
#include "platform/sfu/producer.h"
#include "platform/sfu/transport.h"
#include "platform/socketio/socket.h"
#include "platform/webrtc/audio_output.h"
#include "platform/webrtc/media_devices.h"
#include "support/run_task.h"
#include "support/signal_server.h"
#include "webrtc/live_objects.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <functional>
#include <limits>
#include <memory>

namespace corvane {

namespace {

// Not speed checks: a bound on waits for media, generous for a busy machine.
constexpr int mediaLimitMs = 60000;

// Before GStreamer starts.
const bool tracingLiveObjects = test::traceLiveObjects();

QJsonObject objectOf(const QJsonValue &value)
{
    return value.toObject();
}

// The server's UDP candidate among a transport's parameters.
QJsonObject udpCandidate(const QJsonObject &params)
{
    for (const QJsonValue &candidate : params.value(QStringLiteral("iceCandidates")).toArray()) {
        if (candidate.toObject().value(QStringLiteral("protocol")).toString() == QLatin1String("udp"))
            return candidate.toObject();
    }
    return {};
}

// `candidate` moved to a loopback port of ours.
QJsonObject atLocalPort(QJsonObject candidate, quint16 port)
{
    candidate.insert(QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    candidate.insert(QStringLiteral("port"), port);
    return candidate;
}

// An RTP packet (not RTCP, STUN or DTLS) as it travels on a bundled, rtcp-muxed transport.
bool isRtp(const QByteArray &datagram)
{
    if (datagram.size() < 12 || (quint8(datagram[0]) & 0xC0) != 0x80)
        return false;
    const int payloadType = quint8(datagram[1]) & 0x7F;
    return payloadType < 64 || payloadType > 95;
}

// Stands between a client and a server transport's UDP candidate, announced to the
// client as the transport's only candidate: forwards datagrams both ways and drops
// every `dropEvery`-th RTP packet travelling towards `lossy` side. Everything else
// (STUN, DTLS, RTCP with its NACKs) passes, unless the path is cut: then nothing does.
class LossyRelay {
public:
    enum class Towards { Server, Client };

    LossyRelay(const QJsonObject &serverCandidate, Towards lossy, int dropEvery)
        : _candidate(serverCandidate),
          _server(QHostAddress(serverCandidate.value(QStringLiteral("ip")).toString()),
                  quint16(serverCandidate.value(QStringLiteral("port")).toInt())),
          _lossy(lossy),
          _dropEvery(dropEvery)
    {
        _clientSide.bind(QHostAddress::LocalHost, 0);
        _serverSide.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&_clientSide, &QUdpSocket::readyRead, [this] { forward(Towards::Server); });
        QObject::connect(&_serverSide, &QUdpSocket::readyRead, [this] { forward(Towards::Client); });
    }

    // What the client is told instead of the server's candidate.
    QJsonObject candidate() const { return atLocalPort(_candidate, _clientSide.localPort()); }
    int dropped() const { return _dropped; }
    void setCut(bool cut) { _cut = cut; }

private:
    void forward(Towards towards)
    {
        QUdpSocket &from = towards == Towards::Server ? _clientSide : _serverSide;
        while (from.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = from.receiveDatagram();
            if (_cut)
                continue;
            if (towards == Towards::Server)
                _client = {datagram.senderAddress(), quint16(datagram.senderPort())};
            if (towards == _lossy && isRtp(datagram.data()) && ++_rtpCount % _dropEvery == 0) {
                ++_dropped;
                continue;
            }
            if (towards == Towards::Server)
                _serverSide.writeDatagram(datagram.data(), _server.first, _server.second);
            else if (!_client.first.isNull())
                _clientSide.writeDatagram(datagram.data(), _client.first, _client.second);
        }
    }

    QJsonObject _candidate;
    std::pair<QHostAddress, quint16> _server;
    std::pair<QHostAddress, quint16> _client;
    Towards _lossy;
    int _dropEvery;
    QUdpSocket _clientSide;
    QUdpSocket _serverSide;
    int _rtpCount = 0;
    int _dropped = 0;
    bool _cut = false;
};

// What a test does to a transport's parameters before the client sees them.
using Route = std::function<QJsonObject(QJsonObject params)>;

// The entry of `list` (a getStats list) whose `key` is `value`.
QJsonObject entryWith(const QJsonObject &stats, const QString &list, const QString &key, const QString &value)
{
    for (const QJsonValue &entry : stats.value(list).toArray()) {
        if (entry.toObject().value(key).toString() == value)
            return entry.toObject();
    }
    return {};
}

// One participant's Socket.IO connection, joined to a room, with its SFU objects.
class Participant {
public:
    // `transports` configures the peer connections of its transports.
    explicit Participant(const QString &roomId, webrtc::PeerConnection::Configuration transports = {})
        : device(std::move(transports))
    {
        socketio::Options options;
        options.origin = test::signalOrigin();
        options.reconnection = false;
        socket = std::make_unique<socketio::Socket>(options);
        socket->open();
        const QJsonValue joined = request(QStringLiteral("joinRoom"),
                                          {{QStringLiteral("roomId"), roomId}, {QStringLiteral("name"), QStringLiteral("sfu test")}});
        socketId = objectOf(joined).value(QStringLiteral("socketId")).toString();
        device.load(objectOf(request(QStringLiteral("getRouterRtpCapabilities"), {})));
    }

    // An acknowledged request, waited for; a server "error" fails the test's check.
    QJsonValue request(const QString &event, const QJsonObject &payload)
    {
        OnceResult<QJsonValue> answer;
        socket->emitWithAck(event, payload, [answer](const QJsonValue &value) mutable { answer.complete(value); });
        const auto waited = [](OnceResult<QJsonValue> result) -> QCoro::Task<QJsonValue> { co_return co_await result; };
        const test::Outcome<QJsonValue> outcome = test::runTask(waited(answer), std::chrono::seconds(10));
        if (!outcome.value)
            throw StateError(QStringLiteral("No answer to \"%1\"").arg(event));
        if (const QJsonValue error = objectOf(*outcome.value).value(QStringLiteral("error")); error.isString())
            throw StateError(QStringLiteral("\"%1\" failed: %2").arg(event, error.toString()));
        return *outcome.value;
    }

    QJsonObject transportParams(bool sender)
    {
        return objectOf(objectOf(request(QStringLiteral("createWebRtcTransport"), {{QStringLiteral("sender"), sender}}))
                            .value(QStringLiteral("params")));
    }

    // As the conference service wires it: "connectTransport" answered, then the callback.
    void handleConnect(sfu::Transport *transport)
    {
        transport->setConnectHandler([this, transport](QJsonObject dtlsParameters, sfu::Transport::Callback callback,
                                                       sfu::Transport::Errback) {
            ++connects;
            const QJsonObject payload{{QStringLiteral("transportId"), transport->id()},
                                      {QStringLiteral("dtlsParameters"), dtlsParameters}};
            socket->emitWithAck(QStringLiteral("connectTransport"), payload, [callback](const QJsonValue &) { callback(); });
        });
    }

    void openSendTransport(const Route &route = {})
    {
        const QJsonObject params = transportParams(true);
        sendTransport = device.createSendTransport(route ? route(params) : params);
        handleConnect(sendTransport.get());
        sendTransport->setProduceHandler([this](QString kind, QJsonObject rtpParameters, QJsonObject appData,
                                                std::function<void(QString)> callback, sfu::Transport::Errback) {
            produceRequests.append(rtpParameters);
            if (swallowProduceRequests > 0) {
                --swallowProduceRequests;
                return;
            }
            const QJsonObject payload{{QStringLiteral("transportId"), sendTransport->id()},
                                      {QStringLiteral("kind"), kind},
                                      {QStringLiteral("rtpParameters"), rtpParameters},
                                      {QStringLiteral("appData"), appData}};
            socket->emitWithAck(QStringLiteral("produce"), payload, [callback](const QJsonValue &answer) {
                callback(objectOf(answer).value(QStringLiteral("id")).toString());
            });
        });
        sendTransport->setProducerHook([this](std::shared_ptr<sfu::Producer> producer) { producers.append(producer); });
    }

    void openRecvTransport(const Route &route = {})
    {
        const QJsonObject params = transportParams(false);
        recvTransport = device.createRecvTransport(route ? route(params) : params);
        handleConnect(recvTransport.get());
        recvTransport->setConsumerHook([this](std::shared_ptr<sfu::Consumer> consumer) { consumers.append(consumer); });
    }

    // What the conference service does for one producer entry: "consume", hand the
    // answer to the library, "resume" at once.
    void consume(const QJsonObject &entry)
    {
        const sfu::ConsumeOptions options = askToConsume(entry);
        consumeLocally(options);
        resume(options.id);
    }

    // The server's "consume" answer for a producer entry, as the library takes it.
    sfu::ConsumeOptions askToConsume(const QJsonObject &entry)
    {
        const QJsonObject answer = objectOf(request(
            QStringLiteral("consume"), {{QStringLiteral("producerId"), entry.value(QStringLiteral("producerId"))},
                                        {QStringLiteral("transportId"), recvTransport->id()},
                                        {QStringLiteral("rtpCapabilities"), device.rtpCapabilities()}}));
        const QJsonObject params = answer.value(QStringLiteral("params")).toObject();
        sfu::ConsumeOptions options;
        options.id = params.value(QStringLiteral("id")).toString();
        options.producerId = params.value(QStringLiteral("producerId")).toString();
        options.kind = params.value(QStringLiteral("kind")).toString();
        options.rtpParameters = params.value(QStringLiteral("rtpParameters")).toObject();
        options.peerId = entry.value(QStringLiteral("socketId")).toString();
        options.appData = {{QStringLiteral("kind"), options.kind}};
        return options;
    }

    void consumeLocally(const sfu::ConsumeOptions &options)
    {
        const auto queued = test::runTask(recvTransport->consume(options));
        if (!queued.value)
            throw StateError(QStringLiteral("consume failed: ") + queued.failure);
    }

    void resume(const QString &consumerId)
    {
        socket->emitEvent(QStringLiteral("resume"), QJsonObject{{QStringLiteral("consumerId"), consumerId}});
    }

    QJsonArray producersOfOthers() { return request(QStringLiteral("getProducers"), {}).toArray(); }
    // Everything the others produce at this moment.
    void consumeOthers()
    {
        for (const QJsonValue &entry : producersOfOthers())
            consume(entry.toObject());
    }

    void produce(webrtc::TrackPtr track, bool stopTracks)
    {
        sfu::ProduceOptions options;
        options.track = track;
        options.source = track->kind() == QLatin1String("video") ? QStringLiteral("webcam") : QStringLiteral("mic");
        options.appData = {{QStringLiteral("source"), options.source}};
        options.stopTracks = stopTracks;
        const auto queued = test::runTask(sendTransport->produce(options));
        if (!queued.value)
            throw StateError(QStringLiteral("produce failed: ") + queued.failure);
    }

    static QJsonObject stats(sfu::Transport *transport)
    {
        const auto outcome = test::runTask(transport->getStats(), std::chrono::seconds(5));
        return outcome.value.value_or(QJsonObject());
    }

    // A counter of this participant's receiver for one consumer, from the client's stats.
    double received(const QString &consumerId, const QString &counter)
    {
        return entryWith(stats(recvTransport.get()), QStringLiteral("receivers"), QStringLiteral("consumerId"), consumerId)
            .value(counter)
            .toDouble();
    }

    std::unique_ptr<socketio::Socket> socket;
    QString socketId;
    sfu::Device device;
    std::unique_ptr<sfu::SendTransport> sendTransport;
    std::unique_ptr<sfu::RecvTransport> recvTransport;
    int connects = 0;
    int swallowProduceRequests = 0;
    QList<QJsonObject> produceRequests;
    QList<std::shared_ptr<sfu::Producer>> producers;
    QList<std::shared_ptr<sfu::Consumer>> consumers;
};

// Runs a test step that may throw (a request the server refused): the exception fails
// the test instead of ending the program.
template<class Step>
void guarded(Step step)
{
    try {
        step();
    } catch (const std::exception &error) {
        QFAIL(qPrintable(displayTextOf(error)));
    }
}

} // namespace

class TestSfuMedia : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cameraAndMicrophoneReachTheOtherParticipant();
    void anUnansweredProduceHoldsUpNothing();
    void closedConsumersLeaveTheOthersWorking();
    void peopleWhoLeftLeaveNothingBehind();
    void packetsAheadOfTheirSectionReachTheirConsumer();
    void retransmissionRepairsLostPackets_data();
    void retransmissionRepairsLostPackets();
    void anUnansweredCandidateFailsTheTransport();
    void aBrokenMediaPathIsReported_data();
    void aBrokenMediaPathIsReported();

private:
    webrtc::StreamPtr capture();

    webrtc::MediaDevices _devices{webrtc::FakeMedia::Working};
    QString _roomId;
    std::unique_ptr<Participant> _sender;
    std::unique_ptr<Participant> _receiver;
};

void TestSfuMedia::init()
{
    guarded([&] {
        _roomId = test::createRoom();
        QVERIFY(!_roomId.isEmpty());
        _sender = std::make_unique<Participant>(_roomId);
        _receiver = std::make_unique<Participant>(_roomId);
        _sender->openSendTransport();
        _receiver->openRecvTransport();
    });
}

void TestSfuMedia::cleanup()
{
    _sender.reset();
    _receiver.reset();
}

webrtc::StreamPtr TestSfuMedia::capture()
{
    const auto outcome = test::runTask(
        _devices.getUserMedia({{QStringLiteral("audio"), true}, {QStringLiteral("video"), true}}));
    return outcome.value.value_or(nullptr);
}

void TestSfuMedia::cameraAndMicrophoneReachTheOtherParticipant()
{
    guarded([&] {
        const webrtc::StreamPtr local = capture();
        QVERIFY(local);
        _sender->produce(local->videoTracks().first(), false);
        _sender->produce(local->audioTracks().first(), true);
        QTRY_COMPARE_WITH_TIMEOUT(_sender->producers.size(), 2, mediaLimitMs);
        QCOMPARE(_sender->producers[0]->kind(), QStringLiteral("video"));
        QCOMPARE(_sender->producers[1]->kind(), QStringLiteral("audio"));
        QCOMPARE(_sender->producers[1]->appData(), (QJsonObject{{QStringLiteral("source"), QStringLiteral("mic")}}));
        QCOMPARE(_sender->connects, 1);

        _receiver->consumeOthers();
        QTRY_COMPARE_WITH_TIMEOUT(_receiver->consumers.size(), 2, mediaLimitMs);
        QCOMPARE(_receiver->connects, 1);
        for (const auto &consumer : std::as_const(_receiver->consumers)) {
            // Each track comes in a stream of its own, named after the sending peer.
            QCOMPARE(consumer->stream()->id(), _sender->socketId);
            QCOMPARE(consumer->stream()->tracks(), QList<webrtc::TrackPtr>{consumer->track()});
            QCOMPARE(consumer->track()->kind(), consumer->kind());
        }
        QTRY_COMPARE_WITH_TIMEOUT(_sender->sendTransport->connectionState(), QStringLiteral("connected"), mediaLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(_receiver->recvTransport->connectionState(), QStringLiteral("connected"), mediaLimitMs);

        // Pictures decoded and sound received, on the sections of the right consumers.
        const auto received = [this](const QString &kind, const QString &counter) {
            for (const auto &consumer : std::as_const(_receiver->consumers)) {
                if (consumer->kind() == kind)
                    return _receiver->received(consumer->id(), counter);
            }
            return 0.0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(received(QStringLiteral("video"), QStringLiteral("framesDecoded")) > 10, mediaLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(received(QStringLiteral("audio"), QStringLiteral("packetsReceived")) > 10, mediaLimitMs);
        // A new decoder asks for a key frame of its own (webrtcbin's RTP session sends it
        // as a full intra request): the one the sender made at the start may have passed
        // before the decoder was there.
        const QString videoConsumerId = _receiver->consumers.at(_receiver->consumers.first()->kind() == QLatin1String("video") ? 0 : 1)->id();
        const auto keyFramesAsked = [this, &videoConsumerId] {
            const QJsonObject counts = entryWith(objectOf(_receiver->request(QStringLiteral("getStats"), {})),
                                                 QStringLiteral("consumers"), QStringLiteral("id"), videoConsumerId)
                                           .value(QStringLiteral("stats"))
                                           .toArray()
                                           .first()
                                           .toObject();
            return counts.value(QStringLiteral("firCount")).toDouble() + counts.value(QStringLiteral("pliCount")).toDouble();
        };
        QTRY_VERIFY_WITH_TIMEOUT(keyFramesAsked() >= 1, mediaLimitMs);
        const QJsonObject sent = Participant::stats(_sender->sendTransport.get());
        for (const auto &producer : std::as_const(_sender->producers)) {
            const QJsonObject entry = entryWith(sent, QStringLiteral("senders"), QStringLiteral("producerId"), producer->id());
            QVERIFY(entry.value(QStringLiteral("packetsSent")).toDouble() > 0);
            QCOMPARE(entry.value(QStringLiteral("appData")).toObject(), producer->appData());
        }

        // The server counts packets under the SSRCs "produce" declared.
        const QJsonObject server = objectOf(_sender->request(QStringLiteral("getStats"), {}));
        for (const auto &producer : std::as_const(_sender->producers)) {
            const qint64 declared = producer->rtpParameters()
                                        .value(QStringLiteral("encodings"))
                                        .toArray()
                                        .first()
                                        .toObject()
                                        .value(QStringLiteral("ssrc"))
                                        .toInteger();
            const QJsonObject entry = entryWith(server, QStringLiteral("producers"), QStringLiteral("id"), producer->id());
            const QJsonObject counted = entry.value(QStringLiteral("stats")).toArray().first().toObject();
            QCOMPARE(counted.value(QStringLiteral("ssrc")).toInteger(), declared);
            QVERIFY2(counted.value(QStringLiteral("packetCount")).toDouble() > 0, qPrintable(producer->kind()));
        }

        // Closing the transports ends what they carried; the camera stays the owner's.
        _receiver->recvTransport->close();
        _sender->sendTransport->close();
        QVERIFY(_sender->producers[0]->closed());
        QVERIFY(_receiver->consumers[0]->closed());
        QCOMPARE(_receiver->recvTransport->connectionState(), QStringLiteral("closed"));
        QVERIFY(!local->videoTracks().first()->isStopped());
        QTRY_VERIFY(local->audioTracks().first()->isStopped());
        const auto stopping = test::runTask(local->videoTracks().first()->stop());
        QVERIFY(stopping.value);
    });
}

void TestSfuMedia::anUnansweredProduceHoldsUpNothing()
{
    guarded([&] {
        const webrtc::StreamPtr local = capture();
        QVERIFY(local);
        _sender->swallowProduceRequests = 1;
        _sender->produce(local->audioTracks().first(), true);
        _sender->produce(local->videoTracks().first(), true);
        QTRY_COMPARE_WITH_TIMEOUT(_sender->producers.size(), 1, mediaLimitMs);
        QCOMPARE(_sender->produceRequests.size(), 2);
        QCOMPARE(_sender->producers[0]->kind(), QStringLiteral("video"));
        // Two senders, two SSRCs of their own, two mids.
        const QJsonObject audio = _sender->produceRequests[0];
        const QJsonObject video = _sender->produceRequests[1];
        QVERIFY(audio.value(QStringLiteral("mid")) != video.value(QStringLiteral("mid")));
        QVERIFY(audio.value(QStringLiteral("encodings")) != video.value(QStringLiteral("encodings")));
        QTRY_COMPARE_WITH_TIMEOUT(_sender->sendTransport->connectionState(), QStringLiteral("connected"), mediaLimitMs);
    });
}

void TestSfuMedia::closedConsumersLeaveTheOthersWorking()
{
    guarded([&] {
        const webrtc::StreamPtr local = capture();
        QVERIFY(local);
        _sender->produce(local->audioTracks().first(), true);
        _sender->produce(local->videoTracks().first(), true);
        QTRY_COMPARE_WITH_TIMEOUT(_sender->producers.size(), 2, mediaLimitMs);
        _receiver->consumeOthers();
        QTRY_COMPARE_WITH_TIMEOUT(_receiver->consumers.size(), 2, mediaLimitMs);
        // The first section (the bundle's) and a later one.
        for (const auto &consumer : std::as_const(_receiver->consumers)) {
            consumer->close();
            QVERIFY(consumer->closed());
            QTRY_VERIFY(consumer->track()->isStopped());
        }

        // The next negotiation keeps the closed sections and adds the new one.
        const webrtc::StreamPtr second = capture();
        QVERIFY(second);
        _sender->produce(second->videoTracks().first(), true);
        QTRY_COMPARE_WITH_TIMEOUT(_sender->producers.size(), 3, mediaLimitMs);
        const QString newProducerId = _sender->producers[2]->id();
        for (const QJsonValue &entry : _receiver->producersOfOthers()) {
            if (entry.toObject().value(QStringLiteral("producerId")).toString() == newProducerId)
                _receiver->consume(entry.toObject());
        }
        QTRY_COMPARE_WITH_TIMEOUT(_receiver->consumers.size(), 3, mediaLimitMs);
        const QString newConsumerId = _receiver->consumers[2]->id();
        QTRY_VERIFY_WITH_TIMEOUT(_receiver->received(newConsumerId, QStringLiteral("framesDecoded")) > 5, mediaLimitMs);
        // The closed ones' sections stay negotiated, but their receivers are not reported.
        const QJsonArray receivers =
            Participant::stats(_receiver->recvTransport.get()).value(QStringLiteral("receivers")).toArray();
        QCOMPARE(receivers.size(), 1);
        QCOMPARE(receivers.first()[QLatin1String("consumerId")].toString(), newConsumerId);
    });
}

// Others come and go one after another while one participant stays: once each has
// left and the consumers of their media are closed, nothing of theirs is left in the
// process (decoding chains, audio output inputs, the RTP session's per-stream parts,
// with its threads), while what the one who stays sends is still decoded.
void TestSfuMedia::peopleWhoLeftLeaveNothingBehind()
{
    guarded([&] {
        QVERIFY2(tracingLiveObjects && !test::liveObjects().isEmpty(), "GStreamer's leaks tracer is not running");
        const webrtc::StreamPtr local = capture();
        QVERIFY(local);
        // Consumes what `participant` produces, until it arrives; the consumers are the
        // receiver's last two. A failure ends the test.
        const auto consumeAll = [this](const Participant &participant) {
            const qsizetype before = _receiver->consumers.size();
            for (const QJsonValue &entry : _receiver->producersOfOthers()) {
                if (entry[QLatin1String("socketId")].toString() == participant.socketId)
                    _receiver->consume(entry.toObject());
            }
            QTRY_COMPARE_WITH_TIMEOUT(_receiver->consumers.size(), before + 2, mediaLimitMs);
            for (const auto &consumer : _receiver->consumers.mid(before)) {
                const QString counter = consumer->kind() == QLatin1String("video") ? QStringLiteral("framesDecoded")
                                                                                     : QStringLiteral("packetsReceived");
                QTRY_VERIFY_WITH_TIMEOUT(_receiver->received(consumer->id(), counter) > 0, mediaLimitMs);
            }
        };
        const auto serverConsumers = [this] {
            return objectOf(_receiver->request(QStringLiteral("getStats"), {})).value(QStringLiteral("consumers")).toArray().size();
        };

        _sender->produce(local->videoTracks().first(), false);
        _sender->produce(local->audioTracks().first(), false);
        QTRY_COMPARE_WITH_TIMEOUT(_sender->producers.size(), 2, mediaLimitMs);
        consumeAll(*_sender);
        if (QTest::currentTestFailed())
            return;
        const QString stayingVideo = _receiver->consumers.first()->kind() == QLatin1String("video")
                                         ? _receiver->consumers.first()->id()
                                         : _receiver->consumers.last()->id();
        const QHash<QString, int> withOneSender = test::liveObjects();
        QCOMPARE(webrtc::AudioOutput::inputCount(), 1);

        constexpr int visitors = 4;
        for (int visit = 0; visit < visitors; ++visit) {
            auto visitor = std::make_unique<Participant>(_roomId);
            visitor->openSendTransport();
            visitor->produce(local->videoTracks().first(), false);
            visitor->produce(local->audioTracks().first(), false);
            QTRY_COMPARE_WITH_TIMEOUT(visitor->producers.size(), 2, mediaLimitMs);
            consumeAll(*visitor);
            if (QTest::currentTestFailed())
                return;
            // The server closes the consumers of a participant's media before it tells the
            // room of the departure; then the client closes its own.
            visitor.reset();
            QTRY_COMPARE_WITH_TIMEOUT(serverConsumers(), 2, mediaLimitMs);
            for (const auto &consumer : _receiver->consumers.mid(2)) {
                QSignalSpy ended(consumer->track().get(), &webrtc::MediaStreamTrack::ended);
                consumer->close();
                QCOMPARE(ended.count(), 1);
                QVERIFY(consumer->track()->isStopped());
            }
            _receiver->consumers.resize(2);
        }

        // Each consumer of theirs had: a depayloader, a decoder and an appsink (and an
        // appsrc into the audio output), a jitter buffer and a payload demuxer. Their
        // streaming threads end in their own time, later on a busy machine.
        for (const char *kind : {"rtpvp8depay", "vp8dec", "rtpopusdepay", "opusdec", "appsink", "appsrc", "rtpjitterbuffer",
                                 "rtpptdemux"}) {
            QVERIFY(withOneSender.value(QLatin1String(kind)) > 0);
            QTRY_COMPARE_WITH_TIMEOUT(test::liveObjects().value(QLatin1String(kind)), withOneSender.value(QLatin1String(kind)),
                                      mediaLimitMs);
        }
        QCOMPARE(webrtc::AudioOutput::inputCount(), 1);
        const double decoded = _receiver->received(stayingVideo, QStringLiteral("framesDecoded"));
        QTRY_VERIFY_WITH_TIMEOUT(_receiver->received(stayingVideo, QStringLiteral("framesDecoded")) > decoded + 10,
                                 mediaLimitMs);

        // A session that ends closes its transport whole: that lets go of the rest.
        QSignalSpy ended(_receiver->consumers.first()->track().get(), &webrtc::MediaStreamTrack::ended);
        _receiver->recvTransport->close();
        QCOMPARE(ended.count(), 1);
        for (const char *kind : {"vp8dec", "opusdec", "rtpjitterbuffer"})
            QTRY_COMPARE_WITH_TIMEOUT(test::liveObjects().value(QLatin1String(kind)), 0, mediaLimitMs);
        QCOMPARE(webrtc::AudioOutput::inputCount(), 0);
    });
}

// The server may send a consumer's packets before the client has described them:
// "resume" goes out at once, while the client's consumes wait their turn. webrtcbin
// then hangs the stream on another section's receiver, or on none.
void TestSfuMedia::packetsAheadOfTheirSectionReachTheirConsumer()
{
    guarded([&] {
        const webrtc::StreamPtr local = capture();
        QVERIFY(local);
        _sender->produce(local->audioTracks().first(), true);
        _sender->produce(local->videoTracks().first(), true);
        QTRY_COMPARE_WITH_TIMEOUT(_sender->producers.size(), 2, mediaLimitMs);
        QJsonObject audioEntry;
        QJsonObject videoEntry;
        for (const QJsonValue &entry : _receiver->producersOfOthers()) {
            const bool isVideo = entry.toObject().value(QStringLiteral("producerId")).toString() == _sender->producers[1]->id();
            (isVideo ? videoEntry : audioEntry) = entry.toObject();
        }
        _receiver->consume(audioEntry);
        QTRY_COMPARE_WITH_TIMEOUT(_receiver->recvTransport->connectionState(), QStringLiteral("connected"), mediaLimitMs);

        const sfu::ConsumeOptions video = _receiver->askToConsume(videoEntry);
        _receiver->resume(video.id);
        // Pictures arrive undescribed: the server sends a resumed consumer's video from a
        // key frame on, and a key frame alone takes some ten packets.
        const auto packetsSentTo = [this](const QString &consumerId) {
            return entryWith(objectOf(_receiver->request(QStringLiteral("getStats"), {})), QStringLiteral("consumers"),
                             QStringLiteral("id"), consumerId)
                .value(QStringLiteral("stats"))
                .toArray()
                .first()
                .toObject()
                .value(QStringLiteral("packetCount"))
                .toDouble();
        };
        QTRY_VERIFY_WITH_TIMEOUT(packetsSentTo(video.id) > 50, mediaLimitMs);
        _receiver->consumeLocally(video);
        QTRY_COMPARE_WITH_TIMEOUT(_receiver->consumers.size(), 2, mediaLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(_receiver->received(video.id, QStringLiteral("framesDecoded")) > 5, mediaLimitMs);
        const QString audioId = _receiver->consumers[0]->id();
        const double audioPackets = _receiver->received(audioId, QStringLiteral("packetsReceived"));
        QTRY_VERIFY_WITH_TIMEOUT(_receiver->received(audioId, QStringLiteral("packetsReceived")) > audioPackets,
                                 mediaLimitMs);
    });
}

void TestSfuMedia::retransmissionRepairsLostPackets_data()
{
    QTest::addColumn<bool>("sendingSideLoses");
    QTest::addColumn<QString>("serverObjects");
    QTest::addColumn<QString>("repairCounter");

    // Our sender answers the server's NACKs with RTX: the producer counts repairs.
    QTest::newRow("our sender retransmits") << true << QStringLiteral("producers") << QStringLiteral("packetsRepaired");
    // Our receiver sends NACKs for what it missed: the consumer retransmits.
    QTest::newRow("our receiver asks again") << false << QStringLiteral("consumers") << QStringLiteral("packetsRetransmitted");
}

void TestSfuMedia::retransmissionRepairsLostPackets()
{
    QFETCH(bool, sendingSideLoses);
    QFETCH(QString, serverObjects);
    QFETCH(QString, repairCounter);
    guarded([&] {
        // Every 25th RTP packet lost (4 %) between one side and the server; the
        // transports of init() are replaced by ones that go through the relay.
        std::unique_ptr<LossyRelay> relay;
        const auto throughRelay = [&relay](LossyRelay::Towards lossy) {
            return [&relay, lossy](QJsonObject params) {
                relay = std::make_unique<LossyRelay>(udpCandidate(params), lossy, 25);
                params.insert(QStringLiteral("iceCandidates"), QJsonArray{relay->candidate()});
                return params;
            };
        };
        if (sendingSideLoses)
            _sender->openSendTransport(throughRelay(LossyRelay::Towards::Server));
        else
            _receiver->openRecvTransport(throughRelay(LossyRelay::Towards::Client));

        const webrtc::StreamPtr local = capture();
        QVERIFY(local);
        _sender->produce(local->videoTracks().first(), true);
        QTRY_COMPARE_WITH_TIMEOUT(_sender->producers.size(), 1, mediaLimitMs);
        _receiver->consumeOthers();
        QTRY_COMPARE_WITH_TIMEOUT(_receiver->consumers.size(), 1, mediaLimitMs);
        const QString consumerId = _receiver->consumers.first()->id();
        const auto framesDecoded = [this, &consumerId] {
            return _receiver->received(consumerId, QStringLiteral("framesDecoded"));
        };
        // Some seconds of 30 fps video, with losses all along.
        QTRY_VERIFY_WITH_TIMEOUT(framesDecoded() > 150, mediaLimitMs);
        QVERIFY(relay->dropped() > 10);

        Participant &observed = sendingSideLoses ? *_sender : *_receiver;
        const QJsonObject server = objectOf(observed.request(QStringLiteral("getStats"), {}));
        const QJsonObject counted = server.value(serverObjects).toArray().first().toObject().value(QStringLiteral("stats")).toArray().first().toObject();
        QVERIFY2(counted.value(QStringLiteral("nackCount")).toDouble() > 0, qPrintable(QJsonDocument(counted).toJson()));
        QVERIFY2(counted.value(repairCounter).toDouble() > 0, qPrintable(QJsonDocument(counted).toJson()));

        // And the picture keeps coming.
        const double decoded = framesDecoded();
        QTRY_VERIFY_WITH_TIMEOUT(framesDecoded() > decoded + 30, mediaLimitMs);
    });
}

void TestSfuMedia::anUnansweredCandidateFailsTheTransport()
{
    guarded([&] {
        // A port that takes every datagram and answers none: no ICMP error either, so
        // only the connectivity checks running out can end the wait.
        QUdpSocket silent;
        QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
        _sender->openSendTransport([&silent](QJsonObject params) {
            params.insert(QStringLiteral("iceCandidates"), QJsonArray{atLocalPort(udpCandidate(params), silent.localPort())});
            return params;
        });
        QStringList states;
        QObject::connect(_sender->sendTransport.get(), &sfu::Transport::connectionStateChanged,
                         [&states](const QString &state) { states << state; });

        const webrtc::StreamPtr local = capture();
        QVERIFY(local);
        _sender->produce(local->audioTracks().first(), true);
        // Not a speed check: a transport stuck in "connecting" shows as this wait
        // running out instead of hanging the test.
        constexpr int iceGivesUpWithinMs = 60000;
        QTRY_COMPARE_WITH_TIMEOUT(_sender->sendTransport->connectionState(), QStringLiteral("failed"), iceGivesUpWithinMs);
        QVERIFY2(!states.contains(QStringLiteral("connected")), qPrintable(states.join(QLatin1Char(' '))));
        QVERIFY(silent.hasPendingDatagrams()); // the checks did go out
    });
}

void TestSfuMedia::aBrokenMediaPathIsReported_data()
{
    QTest::addColumn<bool>("sendingSide"); // whose transport goes through the relay
    QTest::addColumn<bool>("pathComesBack");
    QTest::addColumn<QStringList>("states"); // from "connected" on
    const QString connected = QStringLiteral("connected");
    const QString disconnected = QStringLiteral("disconnected");
    const QString failed = QStringLiteral("failed");
    // What it hears from the server then is receiver reports on what it sends.
    QTest::newRow("sending, gone for good") << true << false << QStringList{connected, disconnected, failed};
    QTest::newRow("receiving, gone for good") << false << false << QStringList{connected, disconnected, failed};
    QTest::newRow("receiving, back after a while") << false << true << QStringList{connected, disconnected, connected};
}

// The SFU out of reach after the call began (its network gone, or the server): the
// transport says so within seconds, and gives up if the path stays broken.
void TestSfuMedia::aBrokenMediaPathIsReported()
{
    QFETCH(bool, sendingSide);
    QFETCH(bool, pathComesBack);
    QFETCH(QStringList, states);
    guarded([&] {
        // A path gone for good is given up sooner than the app's 30 s, yet long after
        // it reads "disconnected" (4 s with video): both states show, one after the other.
        webrtc::PeerConnection::Configuration quickToGiveUp;
        quickToGiveUp.consentLimit = std::chrono::seconds(10);
        _sender = std::make_unique<Participant>(_roomId, quickToGiveUp);
        _receiver = std::make_unique<Participant>(_roomId, quickToGiveUp);
        std::unique_ptr<LossyRelay> relay;
        const auto throughRelay = [&relay](QJsonObject params) {
            relay = std::make_unique<LossyRelay>(udpCandidate(params), LossyRelay::Towards::Client,
                                                 std::numeric_limits<int>::max());
            params.insert(QStringLiteral("iceCandidates"), QJsonArray{relay->candidate()});
            return params;
        };
        _sender->openSendTransport(sendingSide ? throughRelay : Route());
        _receiver->openRecvTransport(sendingSide ? Route() : throughRelay);
        sfu::Transport *watched = sendingSide ? static_cast<sfu::Transport *>(_sender->sendTransport.get())
                                              : _receiver->recvTransport.get();
        QStringList seen;
        QObject::connect(watched, &sfu::Transport::connectionStateChanged,
                         [&seen](const QString &state) { seen << state; });

        const webrtc::StreamPtr local = capture();
        QVERIFY(local);
        _sender->produce(local->videoTracks().first(), true);
        _sender->produce(local->audioTracks().first(), true);
        QTRY_COMPARE_WITH_TIMEOUT(_sender->producers.size(), 2, mediaLimitMs);
        _receiver->consumeOthers();
        QTRY_COMPARE_WITH_TIMEOUT(_receiver->consumers.size(), 2, mediaLimitMs);
        const QString video = _receiver->consumers.at(_receiver->consumers.first()->kind() == QLatin1String("video") ? 0 : 1)->id();
        const auto framesDecoded = [this, &video] { return _receiver->received(video, QStringLiteral("framesDecoded")); };
        QTRY_VERIFY_WITH_TIMEOUT(framesDecoded() > 10, mediaLimitMs);

        relay->setCut(true);
        // Not speed checks: a state that never comes shows as the wait running out.
        QTRY_COMPARE_WITH_TIMEOUT(watched->connectionState(), QStringLiteral("disconnected"), 30000);
        if (pathComesBack) {
            relay->setCut(false);
            QTRY_COMPARE_WITH_TIMEOUT(watched->connectionState(), QStringLiteral("connected"), 30000);
            const double decoded = framesDecoded();
            QTRY_VERIFY_WITH_TIMEOUT(framesDecoded() > decoded + 10, mediaLimitMs);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(watched->connectionState(), QStringLiteral("failed"), 90000);
        }
        QCOMPARE(seen.mid(seen.indexOf(QStringLiteral("connected"))), states);
    });
}

} // namespace corvane

QTEST_MAIN(corvane::TestSfuMedia)
#include "test_sfu_media.moc"
