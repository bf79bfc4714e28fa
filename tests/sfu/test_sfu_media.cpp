// The mediasoup client against the bundled server's real mediasoup: two participants
// of one room, one sending the fake camera and microphone, the other receiving them.
#include "platform/async/errors.h"
#include "platform/async/json.h"
#include "platform/async/once_result.h"
#include "platform/sfu/consumer.h"
#include "platform/sfu/device.h"
#include "platform/sfu/producer.h"
#include "platform/sfu/transport.h"
#include "platform/socketio/socket.h"
#include "platform/webrtc/media_devices.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <memory>

namespace corvane {

namespace {

constexpr int mediaLimitMs = 20000;

QUrl origin()
{
    return QUrl(qEnvironmentVariable("CORVANE_SIGNAL_ORIGIN"));
}

QJsonObject objectOf(const QJsonValue &value)
{
    return value.toObject();
}

// One participant's Socket.IO connection, joined to a room, with its SFU objects.
class Participant {
public:
    explicit Participant(const QString &roomId)
    {
        socketio::Options options;
        options.origin = origin();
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

    void openSendTransport()
    {
        sendTransport = device.createSendTransport(transportParams(true));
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

    void openRecvTransport()
    {
        recvTransport = device.createRecvTransport(transportParams(false));
        handleConnect(recvTransport.get());
        recvTransport->setConsumerHook([this](std::shared_ptr<sfu::Consumer> consumer) { consumers.append(consumer); });
    }

    // What the conference service does for one producer entry: "consume", hand the
    // answer to the library, "resume" at once.
    void consume(const QJsonObject &entry)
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
        const auto queued = test::runTask(recvTransport->consume(options));
        if (!queued.value)
            throw StateError(QStringLiteral("consume failed: ") + queued.failure);
        socket->emitEvent(QStringLiteral("resume"), QJsonObject{{QStringLiteral("consumerId"), options.id}});
    }

    QJsonArray producersOfOthers() { return request(QStringLiteral("getProducers"), {}).toArray(); }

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

QString createRoom()
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(origin().toString() + QStringLiteral("/rooms")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArrayLiteral("{}")));
    if (!QTest::qWaitFor([&reply] { return reply->isFinished(); }, 10000))
        return {};
    return parseJsonObject(reply->readAll()).value(QStringLiteral("roomId")).toString();
}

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

// The entry of `list` (a getStats list) whose `key` is `value`.
QJsonObject entryWith(const QJsonObject &stats, const QString &list, const QString &key, const QString &value)
{
    for (const QJsonValue &entry : stats.value(list).toArray()) {
        if (entry.toObject().value(key).toString() == value)
            return entry.toObject();
    }
    return {};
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
        _roomId = createRoom();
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

        for (const QJsonValue &entry : _receiver->producersOfOthers())
            _receiver->consume(entry.toObject());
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
                    return entryWith(Participant::stats(_receiver->recvTransport.get()), QStringLiteral("receivers"),
                                     QStringLiteral("consumerId"), consumer->id())
                        .value(counter)
                        .toDouble();
            }
            return 0.0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(received(QStringLiteral("video"), QStringLiteral("framesDecoded")) > 10, mediaLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(received(QStringLiteral("audio"), QStringLiteral("packetsReceived")) > 10, mediaLimitMs);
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
        for (const QJsonValue &entry : _receiver->producersOfOthers())
            _receiver->consume(entry.toObject());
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
        QTRY_VERIFY_WITH_TIMEOUT(entryWith(Participant::stats(_receiver->recvTransport.get()), QStringLiteral("receivers"),
                                           QStringLiteral("consumerId"), newConsumerId)
                                         .value(QStringLiteral("framesDecoded"))
                                         .toDouble()
                                     > 5,
                                 mediaLimitMs);
    });
}

} // namespace corvane

QTEST_MAIN(corvane::TestSfuMedia)
#include "test_sfu_media.moc"
