// Publishing and receiving as the signal server sees them: which requests go out, in
// which order, with which appData, and what odd producer announcements do. The scripted
// server answers in mediasoup's shape but its transports lead nowhere, so this is about
// the conversation; media flowing end to end is the e2e suite's.
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/peer_connection.h"
#include "scripted_signal_server.h"
#include "services/mediasoup_service.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace corvane {
namespace {

using Joined = std::optional<std::optional<QString>>;
const Joined joinedWithoutError{std::optional<QString>()};

struct MediaState {
    std::optional<QString> name;
    bool isMuted;
    bool videoEnabled;
    int rotation;
    bool operator==(const MediaState &) const = default;
};

struct RemoteStream {
    QString peerId;
    std::optional<QString> peerName;
    int rotation;
    QString kind;
    bool operator==(const RemoteStream &) const = default;
};

// What the meeting heard through the callbacks.
struct Heard {
    QList<RemoteStream> streams;
    QMap<QString, MediaState> mediaStates;

    ConferenceCallbacks callbacks()
    {
        ConferenceCallbacks callbacks;
        callbacks.onRemoteStream = [this](webrtc::StreamPtr, QString peerId, std::optional<QString> peerName,
                                          int rotation, QString kind) -> QCoro::Task<> {
            if (peerId != QLatin1String("local"))
                streams.append({peerId, peerName, rotation, kind});
            co_return;
        };
        callbacks.onPeerMediaStateChanged = [this](QString socketId, std::optional<QString> name, bool isMuted,
                                                   bool videoEnabled, bool, int rotation) {
            mediaStates.insert(socketId, {name, isMuted, videoEnabled, rotation});
        };
        callbacks.onPeerDisconnected = [](QString) {};
        callbacks.onWhiteboardSnapshot = [](WhiteboardSnapshot) -> QCoro::Task<> { co_return; };
        callbacks.onWhiteboardStateChanged = [](bool) {};
        callbacks.onWhiteboardStrokeChanged = [](WhiteboardStroke, bool) {};
        callbacks.onWhiteboardCleared = [] {};
        return callbacks;
    }
};

// The scripted transports never connect, so only the first packet of all leaves: a
// produce after a simulcast one waits out the transport's bound (5 s) for the others.
constexpr int producesWithinMs = 20000;

QList<ScriptedSignalServer::Event> eventsNamed(const ScriptedSignalServer &server, const QString &name)
{
    QList<ScriptedSignalServer::Event> found;
    for (const auto &event : server.events()) {
        if (event.name == name)
            found.append(event);
    }
    return found;
}

QJsonObject appDataOf(const ScriptedSignalServer::Event &produce)
{
    return produce.payload.toObject().value(QStringLiteral("appData")).toObject();
}

// Asks the server a question and waits until it has taken it: whatever the client sent
// before on its link has reached the server by then.
void roundTrip(MediasoupService &service, const ScriptedSignalServer &server)
{
    const qsizetype asked = eventsNamed(server, QStringLiteral("getWhiteboardState")).size();
    QVERIFY(test::runTask(service.getWhiteboardSnapshot()).value);
    QTRY_COMPARE(eventsNamed(server, QStringLiteral("getWhiteboardState")).size(), asked + 1);
}

QJsonObject lastMediaState(const ScriptedSignalServer &server)
{
    const auto states = eventsNamed(server, QStringLiteral("updatePeerMediaState"));
    return states.isEmpty() ? QJsonObject() : states.last().payload.toObject();
}

// Video goes out as a small and a full-size layer, whose sizes receivers choose by.
const QJsonArray videoLayers{QJsonObject{{QStringLiteral("width"), 426}, {QStringLiteral("height"), 240}},
                             QJsonObject{{QStringLiteral("width"), 1280}, {QStringLiteral("height"), 720}}};
const QJsonObject webcamAppData{
    {QStringLiteral("source"), QStringLiteral("webcam")}, {QStringLiteral("rotation"), 0}, {QStringLiteral("layers"), videoLayers}};
const QJsonObject screenAppData{
    {QStringLiteral("source"), QStringLiteral("screen")}, {QStringLiteral("rotation"), 0}, {QStringLiteral("layers"), videoLayers}};
const QJsonObject micAppData{{QStringLiteral("source"), QStringLiteral("mic")}};

} // namespace

class TestConferenceMedia : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { webrtc::PeerConnection::prepareCertificate(); }
    void joinSpeaksInTheServersOrder();
    void joinAsksForTransportsAndProducersTogether();
    void cameraOffAtJoinPublishesAudioOnlyUntilTurnedOn();
    void screenShareTakesTheOneVideoProducer();
    void screenSharedBeforeJoiningIsTheFirstVideo();
    void oddProducerEntries();
    void refusedSendTransportFailsTheJoin();

private:
    webrtc::MediaDevices _mediaDevices{webrtc::FakeMedia::Working};
};

void TestConferenceMedia::joinSpeaksInTheServersOrder()
{
    ScriptedSignalServer server(QStringLiteral("normal"));
    MediasoupService service(server.config(), &_mediaDevices);
    Heard heard;
    QCOMPARE(test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks())).value,
             joinedWithoutError);
    QTRY_COMPARE_WITH_TIMEOUT(eventsNamed(server, QStringLiteral("produce")).size(), 2, producesWithinMs);

    // The transport's own requests come in its own time; everything else in this order.
    QStringList steps = server.eventNames();
    steps.removeAll(QStringLiteral("connectTransport"));
    steps.removeAll(QStringLiteral("produce"));
    QCOMPARE(steps, (QStringList{"joinRoom", "getRouterRtpCapabilities", "createWebRtcTransport", "createWebRtcTransport",
                                 "getProducers", "getWhiteboardState", "updatePeerMediaState"}));
    const auto transports = eventsNamed(server, QStringLiteral("createWebRtcTransport"));
    QCOMPARE(transports[0].payload, QJsonValue(QJsonObject{{QStringLiteral("sender"), true}}));
    QCOMPARE(transports[1].payload, QJsonValue(QJsonObject{{QStringLiteral("sender"), false}}));

    const QStringList names = server.eventNames();
    QVERIFY(names.indexOf(QStringLiteral("connectTransport")) < names.indexOf(QStringLiteral("produce")));
    const auto produced = eventsNamed(server, QStringLiteral("produce"));
    QCOMPARE(produced[0].payload.toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("video"));
    QCOMPARE(appDataOf(produced[0]), webcamAppData);
    QCOMPARE(produced[1].payload.toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("audio"));
    QCOMPARE(appDataOf(produced[1]), micAppData);
    // Payload types are the router's, never our own choice.
    const QJsonObject videoCodec = produced[0].payload.toObject()[QStringLiteral("rtpParameters")][QStringLiteral("codecs")][0].toObject();
    QCOMPARE(videoCodec.value(QStringLiteral("payloadType")).toInt(), 120);
    service.disconnect();
}

// This server answers for the send transport only once the receive transport and the
// producer list were asked for too: a join that waited for one answer before asking
// the next would never get in.
void TestConferenceMedia::joinAsksForTransportsAndProducersTogether()
{
    ScriptedSignalServer server(QStringLiteral("held-send-transport"));
    MediasoupService service(server.config(), &_mediaDevices);
    Heard heard;
    QCOMPARE(test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks())).value,
             joinedWithoutError);
    QTRY_COMPARE_WITH_TIMEOUT(eventsNamed(server, QStringLiteral("produce")).size(), 2, producesWithinMs);
    service.disconnect();
}

void TestConferenceMedia::cameraOffAtJoinPublishesAudioOnlyUntilTurnedOn()
{
    ScriptedSignalServer server(QStringLiteral("normal"));
    MediasoupService service(server.config(), &_mediaDevices);
    QVERIFY(test::runTask(service.prepareLocalPreview()).value);
    test::runTask(service.setCameraEnabled(false));
    Heard heard;
    QCOMPARE(test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks())).value,
             joinedWithoutError);
    QTRY_COMPARE(eventsNamed(server, QStringLiteral("produce")).size(), 1);
    QCOMPARE(appDataOf(eventsNamed(server, QStringLiteral("produce"))[0]), micAppData);
    QCOMPARE(lastMediaState(server).value(QStringLiteral("videoEnabled")), QJsonValue(false));

    test::runTask(service.setCameraEnabled(true));
    QTRY_COMPARE_WITH_TIMEOUT(eventsNamed(server, QStringLiteral("produce")).size(), 2, producesWithinMs);
    QCOMPARE(appDataOf(eventsNamed(server, QStringLiteral("produce"))[1]), webcamAppData);
    QCOMPARE(lastMediaState(server).value(QStringLiteral("videoEnabled")), QJsonValue(true));

    // Off and on again switch the one producer's track; nothing new is produced (a
    // switch would have asked for it before it returned).
    test::runTask(service.setCameraEnabled(false));
    test::runTask(service.setCameraEnabled(true));
    roundTrip(service, server);
    QCOMPARE(eventsNamed(server, QStringLiteral("produce")).size(), 2);
    service.disconnect();
}

void TestConferenceMedia::screenShareTakesTheOneVideoProducer()
{
    ScriptedSignalServer server(QStringLiteral("normal"));
    MediasoupService service(server.config(), &_mediaDevices);
    QList<bool> sharing;
    service.setOnLocalScreenShareStateChanged([&sharing](bool isSharing) { sharing.append(isSharing); });
    Heard heard;
    QCOMPARE(test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks())).value,
             joinedWithoutError);
    QTRY_COMPARE_WITH_TIMEOUT(eventsNamed(server, QStringLiteral("produce")).size(), 2, producesWithinMs);

    const auto started = test::runTask(service.startScreenShare());
    QVERIFY2(started.value, qPrintable(started.failure));
    QCOMPARE(sharing, QList<bool>{true});
    QTRY_COMPARE(lastMediaState(server).value(QStringLiteral("screenSharing")), QJsonValue(true));
    QCOMPARE(lastMediaState(server).value(QStringLiteral("videoEnabled")), QJsonValue(true));
    const int statesWhileSharing = eventsNamed(server, QStringLiteral("updatePeerMediaState")).size();
    QVERIFY(test::runTask(service.startScreenShare()).value);
    QCOMPARE(sharing, QList<bool>{true});

    QVERIFY(test::runTask(service.stopScreenShare()).value);
    QCOMPARE(sharing, (QList<bool>{true, false}));
    QVERIFY(service.screenShareStream() == nullptr);
    QTRY_COMPARE(lastMediaState(server).value(QStringLiteral("screenSharing")), QJsonValue(false));
    QVERIFY(test::runTask(service.stopScreenShare()).value);
    roundTrip(service, server);
    // A second start and a second stop sent nothing; no producer came or went.
    QCOMPARE(eventsNamed(server, QStringLiteral("updatePeerMediaState")).size(), statesWhileSharing + 1);
    QCOMPARE(eventsNamed(server, QStringLiteral("produce")).size(), 2);
    service.disconnect();
    QCOMPARE(sharing, (QList<bool>{true, false, false}));
}

void TestConferenceMedia::screenSharedBeforeJoiningIsTheFirstVideo()
{
    ScriptedSignalServer server(QStringLiteral("normal"));
    MediasoupService service(server.config(), &_mediaDevices);
    QList<bool> sharing;
    service.setOnLocalScreenShareStateChanged([&sharing](bool isSharing) { sharing.append(isSharing); });
    QVERIFY(test::runTask(service.startScreenShare()).value);
    QCOMPARE(sharing, QList<bool>{true});
    Heard heard;
    QCOMPARE(test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks())).value,
             joinedWithoutError);
    QTRY_COMPARE_WITH_TIMEOUT(eventsNamed(server, QStringLiteral("produce")).size(), 2, producesWithinMs);
    QCOMPARE(appDataOf(eventsNamed(server, QStringLiteral("produce"))[0]), screenAppData);
    QCOMPARE(lastMediaState(server).value(QStringLiteral("screenSharing")), QJsonValue(true));
    service.disconnect();
}

void TestConferenceMedia::oddProducerEntries()
{
    ScriptedSignalServer server(QStringLiteral("producers"));
    MediasoupService service(server.config(), &_mediaDevices);
    Heard heard;
    QCOMPARE(test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks())).value,
             joinedWithoutError);

    // Reported: everyone but ourselves, read leniently; "yes" is no boolean, so true.
    const QMap<QString, MediaState> expectedStates{
        {QStringLiteral("unknown"), {std::nullopt, false, true, 0}},
        {QStringLiteral("peer-muted"), {QStringLiteral("Mia"), true, true, 90}},
        {QStringLiteral("peer-wide"), {QStringLiteral("Wu"), false, true, 450}},
        {QStringLiteral("peer-text"), {QStringLiteral("Tex"), false, true, 0}},
        {QStringLiteral("peer-noid"), {QStringLiteral("Nobody"), false, true, 0}},
    };
    // The entries come from the join's producer list and from the server's later
    // announcements, which a busy machine may deliver some time apart.
    QTRY_COMPARE(heard.mediaStates, expectedStates);

    // Consumed: only entries with a producer id and a numeric (or no) rotation, each
    // once, though "muted" was also announced during the join.
    QTRY_COMPARE(heard.streams.size(), 3);
    // A second consume of "muted" would have gone out by the time the first was done.
    roundTrip(service, server);
    QStringList consumed;
    for (const auto &event : eventsNamed(server, QStringLiteral("consume")))
        consumed.append(event.payload.toObject().value(QStringLiteral("producerId")).toString());
    consumed.sort();
    QCOMPARE(consumed, (QStringList{"anonymous", "muted", "wide"}));
    QCOMPARE(eventsNamed(server, QStringLiteral("resume")).size(), 3);
    // A kind the client does not know is consumed as video and handed on as it came.
    const QList<RemoteStream> expectedStreams{
        {QStringLiteral("unknown"), std::nullopt, 0, QStringLiteral("audio")},
        {QStringLiteral("peer-muted"), QStringLiteral("Mia"), 90, QStringLiteral("strange")},
        {QStringLiteral("peer-wide"), QStringLiteral("Wu"), 450, QStringLiteral("video")},
    };
    for (const RemoteStream &expected : expectedStreams)
        QVERIFY2(heard.streams.contains(expected), qPrintable(expected.peerId));
    service.disconnect();
}

void TestConferenceMedia::refusedSendTransportFailsTheJoin()
{
    ScriptedSignalServer server(QStringLiteral("transport-error"));
    MediasoupService service(server.config(), &_mediaDevices);
    Heard heard;
    QCOMPARE(test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks())).value,
             Joined(std::optional<QString>(QStringLiteral("Failed to initialize meeting: Bad state: No transports today."))));
    QTRY_VERIFY(!service.isConnected());
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestConferenceMedia)
#include "test_conference_media.moc"
