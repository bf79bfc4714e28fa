#include "support/cli_peer.h"
#include "support/signal_server.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace corvane {
namespace {

using test::CliPeer;

const QString cli = QStringLiteral(CORVANE_CLI);

struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// `peerId`'s consumer of `kind` in a peer's stats; empty when there is none.
QJsonObject consumerOf(const QJsonObject &stats, const QString &peerId, const QString &kind)
{
    for (const QJsonValue &consumer : stats.value(QStringLiteral("consumers")).toArray()) {
        if (consumer["peerId"] == peerId && consumer["kind"] == kind)
            return consumer.toObject();
    }
    return {};
}

// Whether a peer's stats show `peerId`'s video decoded at `size`.
bool decodes(const QJsonObject &stats, const QString &peerId, QSize size)
{
    const QJsonObject video = consumerOf(stats, peerId, QStringLiteral("video"));
    return video["framesDecoded"].toInt() > 0 && video["width"].toInt() == size.width()
           && video["height"].toInt() == size.height();
}

// Asks `peer` for its stats until they show `peerId`'s video decoded at `size`.
bool comesToDecode(CliPeer &peer, const QString &peerId, QSize size)
{
    return decodes(peer.statsUntil([&](const QJsonObject &stats) { return decodes(stats, peerId, size); }), peerId, size);
}

void view(CliPeer &peer, const QString &peerId, QSize size)
{
    peer.send({{"cmd", "view"}, {"peerId", peerId}, {"width", size.width()}, {"height", size.height()}});
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void createdRoomCanBeLookedUp();
    void unknownRoomFails();
    void wrongArgumentsPrintUsage_data();
    void wrongArgumentsPrintUsage();
    void joinWithRefusedCameraFailsAtOnce();
    void headlessParticipantTakesCommandsAndLeaves();
    void sendOnlyParticipantPublishesAndConsumesNothing();
    void aViewIsSentTheLayerItsSizeNeeds();
    void videoIsSentAtTheSizeSet_data();
    void videoIsSentAtTheSizeSet();
    void switchedDevicesReachTheOthersWithoutARejoin();
    void speakingComesAndGoesAndNeverWhileMuted();

private:
    CliRun run(const QStringList &arguments, const QString &fakeMedia = QString());
    QProcessEnvironment environment(const QString &fakeMedia) const;
    // Ada joins a new room with the test devices, then Bea, who is under way when this
    // returns (not necessarily in yet).
    void joinAdaThenBea(std::unique_ptr<CliPeer> &ada, QString &adaId, std::unique_ptr<CliPeer> &bea);

    // Keeps the user's own stored settings out of the runs.
    QTemporaryDir _configHome;
};

void TestCli::initTestCase()
{
    QVERIFY(_configHome.isValid());
    QVERIFY2(qEnvironmentVariableIsSet("CORVANE_SIGNAL_ORIGIN"), "CORVANE_SIGNAL_ORIGIN names the server under test");
}

QProcessEnvironment TestCli::environment(const QString &fakeMedia) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _configHome.path());
    if (!fakeMedia.isEmpty())
        environment.insert(QStringLiteral("CORVANE_FAKE_MEDIA"), fakeMedia);
    return environment;
}

CliRun TestCli::run(const QStringList &arguments, const QString &fakeMedia)
{
    QProcess process;
    process.setProcessEnvironment(environment(fakeMedia));
    process.start(cli, arguments);
    CliRun result;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void TestCli::createdRoomCanBeLookedUp()
{
    const CliRun created = run({QStringLiteral("create-room")});
    QCOMPARE(created.exitCode, 0);
    QCOMPARE(created.err, QByteArray());
    QVERIFY2(created.out.endsWith('\n') && created.out.count('\n') == 1, created.out.constData());

    QJsonParseError error;
    const QJsonObject room = QJsonDocument::fromJson(created.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(room.keys(), (QStringList{"createdAt", "expiresAt", "roomId"}));
    QVERIFY(room.value("roomId").isString());
    const QString roomId = room.value("roomId").toString();
    QVERIFY(!roomId.isEmpty());
    for (const QString &key : {QStringLiteral("createdAt"), QStringLiteral("expiresAt")}) {
        QVERIFY(room.value(key).toInteger() > 0);
        // Whole milliseconds written as integers, not as 1.7e12 or 1700000000000.0.
        const QRegularExpression integer(QStringLiteral("\"%1\":(\\d+)[,}]").arg(key));
        const QRegularExpressionMatch match = integer.match(QString::fromUtf8(created.out));
        QVERIFY2(match.hasMatch(), qPrintable(key));
        QCOMPARE(match.captured(1).toLongLong(), room.value(key).toInteger());
    }

    const CliRun found = run({QStringLiteral("get-room"), roomId});
    QCOMPARE(found.exitCode, 0);
    QCOMPARE(found.err, QByteArray());
    QCOMPARE(QJsonDocument::fromJson(found.out).object(), room);
}

void TestCli::unknownRoomFails()
{
    const CliRun result = run({QStringLiteral("get-room"), QStringLiteral("unknown1")});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray("Room unknown1 does not exist or has expired.\n"));
}

void TestCli::wrongArgumentsPrintUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("get-room without id") << QStringList{"get-room"};
    QTest::newRow("get-room with two ids") << QStringList{"get-room", "a", "b"};
    QTest::newRow("create-room with an argument") << QStringList{"create-room", "a"};
    QTest::newRow("unknown command") << QStringList{"delete-room", "a"};
}

void TestCli::wrongArgumentsPrintUsage()
{
    QFETCH(QStringList, arguments);
    const CliRun result = run(arguments);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QByteArray());
    QVERIFY2(result.err.startsWith("usage: corvane-cli create-room\n"), result.err.constData());
}

void TestCli::joinWithRefusedCameraFailsAtOnce()
{
    const CliRun result = run({QStringLiteral("join"), QStringLiteral("--room"), QStringLiteral("anything"),
                               QStringLiteral("--name"), QStringLiteral("Ada")},
                              QStringLiteral("denied"));
    QCOMPARE(result.exitCode, 1);
    const QJsonObject line = QJsonDocument::fromJson(result.out).object();
    QCOMPARE(line.value("event").toString(), QStringLiteral("joinFailed"));
    QVERIFY2(line.value("error").toString().startsWith(QStringLiteral("Failed to get camera: Unable to getUserMedia: NotAllowedError")),
             result.out.constData());
    // Nothing reached the signal server.
    QVERIFY(!result.err.contains("Connecting to"));
}

void TestCli::joinAdaThenBea(std::unique_ptr<CliPeer> &ada, QString &adaId, std::unique_ptr<CliPeer> &bea)
{
    const QString roomId = test::createRoom();
    QVERIFY(!roomId.isEmpty());
    ada = std::make_unique<CliPeer>(cli, roomId, QStringLiteral("Ada"), QStringList{QStringLiteral("--fake-media")},
                                    environment(QString()));
    adaId = ada->waitFor(QStringLiteral("joined")).value("socketId").toString();
    QVERIFY(!adaId.isEmpty());
    bea = std::make_unique<CliPeer>(cli, roomId, QStringLiteral("Bea"), QStringList{QStringLiteral("--fake-media")},
                                    environment(QString()));
}

void TestCli::headlessParticipantTakesCommandsAndLeaves()
{
    CliPeer ada(cli, test::createRoom(), QStringLiteral("Ada"), {}, environment(QStringLiteral("1")));
    QVERIFY(!ada.waitFor(QStringLiteral("joined")).isEmpty());
    QVERIFY(ada.standardOutput().startsWith("{\"event\":\"remoteStream\""));

    ada.send({{"cmd", "setWhiteboardOpen"}, {"isOpen", true}});
    ada.sendLine("not json");
    QCOMPARE(ada.waitFor(QStringLiteral("result")).value("snapshot").toObject().value("isOpen"), QJsonValue(true));
    const QString notJson = ada.waitFor(QStringLiteral("error")).value("error").toString();
    QVERIFY2(notJson.startsWith(QStringLiteral("Expected a JSON object")), qPrintable(notJson));
    ada.send({{"cmd", "camera"}, {"enabled", "off"}});
    QCOMPARE(ada.waitFor(QStringLiteral("error")).value("error").toString(), QStringLiteral("\"enabled\" must be true or false."));
    ada.send({{"cmd", "stats"}});
    QVERIFY(!ada.waitFor(QStringLiteral("stats")).value("producers").toArray().isEmpty());
    // The end of its input leaves the meeting.
    QVERIFY(ada.leave(CliPeer::Leaving::ByEndOfInput));
}

void TestCli::sendOnlyParticipantPublishesAndConsumesNothing()
{
    const QString roomId = test::createRoom();
    QVERIFY(!roomId.isEmpty());
    CliPeer ada(cli, roomId, QStringLiteral("Ada"), {QStringLiteral("--fake-media")}, environment(QString()));
    QVERIFY(!ada.waitFor(QStringLiteral("joined")).isEmpty());
    // Bea is the benchmarks' kind of peer: send-only, with the replayed camera, whose
    // loop she encodes first (longer on a machine busy with other calls).
    CliPeer bea(cli, roomId, QStringLiteral("Bea"), {QStringLiteral("--send-only")}, environment(QStringLiteral("replay")));
    const QString beaId = bea.waitFor(QStringLiteral("joined")).value("socketId").toString();
    QVERIFY(!beaId.isEmpty());

    // Bea publishes: Ada decodes her 720p camera (and by then Bea would long have
    // consumed Ada's media, were she receiving), and her replayed small layer too.
    QVERIFY(comesToDecode(ada, beaId, {1280, 720}));
    view(ada, beaId, {320, 180});
    QVERIFY(comesToDecode(ada, beaId, {426, 240}));
    QStringList kindsFromBea;
    for (const QJsonObject &stream : ada.events(QStringLiteral("remoteStream"))) {
        if (stream.value("peerId") == beaId)
            kindsFromBea.append(stream.value("kind").toString());
    }
    kindsFromBea.sort();
    QCOMPARE(kindsFromBea, (QStringList{"audio", "video"}));

    // Bea hears who is there, receives nothing but her own stream, and consumes nothing.
    QCOMPARE(bea.waitFor(QStringLiteral("peerMediaStateChanged")).value("name").toString(), QStringLiteral("Ada"));
    const QList<QJsonObject> streams = bea.events(QStringLiteral("remoteStream"));
    QCOMPARE(streams.size(), 1);
    QCOMPARE(streams.first().value("peerId").toString(), QStringLiteral("local"));
    const QJsonObject stats = bea.statsUntil([](const QJsonObject &) { return true; });
    QCOMPARE(stats.value("consumers").toArray(), QJsonArray());
    QStringList published;
    for (const QJsonValue &producer : stats.value("producers").toArray())
        published.append(producer["kind"].toString());
    published.sort();
    QCOMPARE(published, (QStringList{"audio", "video"}));

    QVERIFY(bea.leave());
    QVERIFY(ada.leave());
}

// A camera goes out as a small and a full-size layer; each receiver decodes the one its
// view needs, and a view that grows (a tile into the spotlight) gets full size at once.
void TestCli::aViewIsSentTheLayerItsSizeNeeds()
{
    std::unique_ptr<CliPeer> ada;
    std::unique_ptr<CliPeer> bea;
    QString adaId;
    joinAdaThenBea(ada, adaId, bea);
    if (QTest::currentTestFailed())
        return;
    // Before any view tells its size, a receiver gets the full picture to size it by.
    QVERIFY(comesToDecode(*bea, adaId, {1280, 720}));

    const struct {
        QSize view;
        QSize decoded;
    } steps[] = {
        {{426, 240}, {426, 240}},   // a tile of a grid of nine
        {{1280, 720}, {1280, 720}}, // the same tile in the spotlight
        {{240, 426}, {426, 240}},   // a picture turned a quarter
        {{480, 270}, {426, 240}},   // a little larger than the small layer
        {{640, 360}, {1280, 720}},  // a grid of four
        {{0, 0}, {426, 240}},       // shown nowhere
    };
    for (const auto &step : steps) {
        QElapsedTimer switching;
        switching.start();
        view(*bea, adaId, step.view);
        QVERIFY2(comesToDecode(*bea, adaId, step.decoded),
                 qPrintable(QStringLiteral("a view of %1x%2").arg(step.view.width()).arg(step.view.height())));
        qInfo("A view of %dx%d decodes %dx%d after %lld ms", step.view.width(), step.view.height(),
              step.decoded.width(), step.decoded.height(), qint64(switching.elapsed()));
    }
    QVERIFY(bea->leave());
    QVERIFY(ada->leave());
}

void TestCli::videoIsSentAtTheSizeSet_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QSize>("received");
    QTest::newRow("a smaller size") << "640x480" << QSize(640, 480);
    QTest::newRow("odd sides: the default") << "641x480" << QSize(1280, 720);
    QTest::newRow("not a size: the default") << "large" << QSize(1280, 720);
}

void TestCli::videoIsSentAtTheSizeSet()
{
    QFETCH(QString, setting);
    QFETCH(QSize, received);
    const QString roomId = test::createRoom();
    QVERIFY(!roomId.isEmpty());
    QProcessEnvironment sized = environment(QStringLiteral("1"));
    sized.insert(QStringLiteral("CORVANE_VIDEO_SIZE"), setting);
    CliPeer ada(cli, roomId, QStringLiteral("Ada"), {}, sized);
    const QString adaId = ada.waitFor(QStringLiteral("joined")).value("socketId").toString();
    QVERIFY(!adaId.isEmpty());
    CliPeer bea(cli, roomId, QStringLiteral("Bea"), {}, environment(QStringLiteral("1")));
    // With no view told, a receiver gets the full picture: the size it was sent at.
    QVERIFY(comesToDecode(bea, adaId, received));
    QVERIFY(bea.leave());
    QVERIFY(ada.leave());
}

// Ada switches camera and microphone in the meeting: the new devices go out on the
// producers she has, and Bea goes on receiving from them, with nobody rejoining. The
// second fake camera stamps its capture time into each picture, so Bea can tell its
// pictures from the first camera's.
void TestCli::switchedDevicesReachTheOthersWithoutARejoin()
{
    std::unique_ptr<CliPeer> adaPeer;
    std::unique_ptr<CliPeer> beaPeer;
    QString adaId;
    joinAdaThenBea(adaPeer, adaId, beaPeer);
    if (QTest::currentTestFailed())
        return;
    CliPeer &ada = *adaPeer;
    CliPeer &bea = *beaPeer;
    QVERIFY(comesToDecode(bea, adaId, {1280, 720}));
    const auto latestStats = [&bea] { return bea.statsUntil([](const QJsonObject &) { return true; }); };
    QVERIFY(consumerOf(latestStats(), adaId, QStringLiteral("video")).value("timecodeLatencyMs").isNull());

    ada.send({{"cmd", "devices"}});
    QStringList inUse;
    QStringList listed;
    for (const QJsonValue &device : ada.waitFor(QStringLiteral("devices")).value("devices").toArray()) {
        listed.append(device["deviceId"].toString());
        if (device["inUse"].toBool())
            inUse.append(device["deviceId"].toString());
    }
    QCOMPARE(listed, (QStringList{"fake-camera", "fake-camera-2", "fake-microphone", "fake-microphone-2", "fake-speaker"}));
    QCOMPARE(inUse, (QStringList{"fake-camera", "fake-microphone"}));

    ada.send({{"cmd", "device"}, {"kind", "videoinput"}, {"deviceId", "fake-camera-2"}});
    ada.send({{"cmd", "device"}, {"kind", "audioinput"}, {"deviceId", "fake-microphone-2"}});
    ada.send({{"cmd", "device"}, {"kind", "audiooutput"}, {"deviceId", "no-such-speaker"}});
    ada.send({{"cmd", "device"}, {"kind", "printer"}, {"deviceId", "x"}});
    QStringList switched;
    QStringList errors;
    for (int answer = 0; answer < 2; ++answer) {
        switched.append(ada.waitFor(QStringLiteral("result")).value("deviceId").toString());
        errors.append(ada.waitFor(QStringLiteral("error")).value("error").toString());
    }
    switched.sort();
    QCOMPARE(switched, (QStringList{"fake-camera-2", "fake-microphone-2"}));
    QVERIFY2(errors.join('\n').contains("NotFoundError") && errors.join('\n').contains("\"kind\" must be"),
             qPrintable(errors.join('\n')));

    // The old devices are closed by now: what Bea receives comes from the new ones.
    const qint64 audioBefore = consumerOf(latestStats(), adaId, QStringLiteral("audio")).value("packetsReceived").toInteger();
    QVERIFY(!consumerOf(bea.statsUntil([&](const QJsonObject &stats) {
                            return !consumerOf(stats, adaId, QStringLiteral("video")).value("timecodeLatencyMs").isNull();
                        }),
                        adaId, QStringLiteral("video"))
                 .value("timecodeLatencyMs")
                 .isNull());
    const auto audioPackets = [&adaId](const QJsonObject &stats) {
        return consumerOf(stats, adaId, QStringLiteral("audio")).value("packetsReceived").toInteger();
    };
    QVERIFY(audioPackets(bea.statsUntil([&](const QJsonObject &stats) { return audioPackets(stats) > audioBefore + 50; }))
            > audioBefore + 50);
    QCOMPARE(bea.events(QStringLiteral("remoteStream")).size(), 3); // her own, Ada's audio and video, once each
    QCOMPARE(ada.events(QStringLiteral("result")).size(), 2);
    QCOMPARE(ada.events(QStringLiteral("error")).size(), 2);
    QVERIFY(ada.events(QStringLiteral("connection")).isEmpty());
    QCOMPARE(ada.events(QStringLiteral("joined")).size(), 1);

    QVERIFY(bea.leave());
    QVERIFY(ada.leave());
}

// The test microphone ticks once a second: each tick is heard as speaking, and the
// silence after it ends it. Once muted, nobody sees it speak, however loud it ticks.
void TestCli::speakingComesAndGoesAndNeverWhileMuted()
{
    std::unique_ptr<CliPeer> adaPeer;
    std::unique_ptr<CliPeer> beaPeer;
    QString adaId;
    joinAdaThenBea(adaPeer, adaId, beaPeer);
    if (QTest::currentTestFailed())
        return;
    CliPeer &ada = *adaPeer;
    CliPeer &bea = *beaPeer;

    // Each line of one peer's speaking, in order: true, false, true ...
    const auto speakingOf = [](const CliPeer &peer, const QString &peerId) {
        QList<bool> states;
        for (const QJsonObject &event : peer.events(QStringLiteral("speaking"))) {
            if (event.value("peerId") == peerId)
                states.append(event.value("speaking").toBool());
        }
        return states;
    };
    QTRY_VERIFY_WITH_TIMEOUT(speakingOf(bea, adaId).size() >= 4, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(speakingOf(ada, QStringLiteral("local")).size() >= 4, 30000);
    for (const QList<bool> &states : {speakingOf(bea, adaId), speakingOf(ada, QStringLiteral("local"))}) {
        for (qsizetype i = 0; i < states.size(); ++i)
            QCOMPARE(states[i], i % 2 == 0);
    }

    ada.send({{"cmd", "microphone"}, {"enabled", false}});
    const auto adaMutedSeen = [&] {
        for (const QJsonObject &state : bea.events(QStringLiteral("peerMediaStateChanged"))) {
            if (state.value("socketId") == adaId && state.value("isMuted").toBool())
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(adaMutedSeen(), 20000);
    const qsizetype beaHeardAda = speakingOf(bea, adaId).size();
    const qsizetype adaHeardHerself = speakingOf(ada, QStringLiteral("local")).size();
    // Bea's own microphone keeps ticking: three more of her ticks are three of Ada's
    // that nobody may see.
    const qsizetype beaTicks = speakingOf(bea, QStringLiteral("local")).size();
    QTRY_VERIFY_WITH_TIMEOUT(speakingOf(bea, QStringLiteral("local")).size() >= beaTicks + 6, 30000);
    for (const QList<bool> &states :
         {speakingOf(bea, adaId).mid(beaHeardAda), speakingOf(ada, QStringLiteral("local")).mid(adaHeardHerself)}) {
        QVERIFY(!states.contains(true));
        QVERIFY(states.size() <= 1);
    }
    QVERIFY(bea.leave());
    QVERIFY(ada.leave());
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestCli)
#include "test_cli.moc"
