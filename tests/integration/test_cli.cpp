#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace corvane {
namespace {

struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// A running `join`, its standard output gathered as it comes.
struct JoinRun {
    JoinRun(const QProcessEnvironment &environment, const QStringList &arguments)
    {
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { out += process.readAllStandardOutput(); });
        process.start(QStringLiteral(CORVANE_CLI), QStringList{QStringLiteral("join")} + arguments);
    }

    // The lines of this event so far.
    QList<QJsonObject> events(const QString &event) const
    {
        QList<QJsonObject> found;
        for (const QByteArray &line : out.split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("event")).toString() == event)
                found.append(object);
        }
        return found;
    }

    // Whether the latest stats (asked for now) show `peerId`'s video decoded at `size`.
    bool decodes(const QString &peerId, QSize size)
    {
        process.write("{\"cmd\":\"stats\"}\n");
        QTest::qWait(200);
        const QList<QJsonObject> stats = events(QStringLiteral("stats"));
        for (const QJsonValue &consumer : stats.isEmpty() ? QJsonArray() : stats.last().value("consumers").toArray()) {
            if (consumer["peerId"] == peerId && consumer["kind"] == "video" && consumer["framesDecoded"].toInt() > 0
                && consumer["width"].toInt() == size.width() && consumer["height"].toInt() == size.height())
                return true;
        }
        return false;
    }

    // The latest stats (asked for now) of `peerId`'s consumer of `kind`; empty when none.
    QJsonObject consumer(const QString &peerId, const QString &kind)
    {
        process.write("{\"cmd\":\"stats\"}\n");
        QTest::qWait(200);
        const QList<QJsonObject> stats = events(QStringLiteral("stats"));
        for (const QJsonValue &entry : stats.isEmpty() ? QJsonArray() : stats.last().value("consumers").toArray()) {
            if (entry["peerId"] == peerId && entry["kind"] == kind)
                return entry.toObject();
        }
        return {};
    }

    void send(const QJsonObject &command)
    {
        process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }

    void view(const QString &peerId, QSize size)
    {
        process.write(QJsonDocument(QJsonObject{{"cmd", "view"}, {"peerId", peerId}, {"width", size.width()},
                                                {"height", size.height()}})
                          .toJson(QJsonDocument::Compact)
                      + '\n');
    }

    // Ends the input, which leaves the meeting.
    bool leave()
    {
        process.closeWriteChannel();
        return process.waitForFinished(10000) && process.exitCode() == 0;
    }

    QProcess process;
    QByteArray out;
};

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
    QString createRoom();
    QProcessEnvironment environment(const QString &fakeMedia) const;
    // Ada joins a new room with the test devices, then Bea, who is under way when this
    // returns (not necessarily in yet).
    void joinAdaThenBea(std::unique_ptr<JoinRun> &ada, QString &adaId, std::unique_ptr<JoinRun> &bea);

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
    process.start(QStringLiteral(CORVANE_CLI), arguments);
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

QString TestCli::createRoom()
{
    return QJsonDocument::fromJson(run({QStringLiteral("create-room")}).out).object().value("roomId").toString();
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

void TestCli::joinAdaThenBea(std::unique_ptr<JoinRun> &ada, QString &adaId, std::unique_ptr<JoinRun> &bea)
{
    const QString roomId = createRoom();
    QVERIFY(!roomId.isEmpty());
    ada = std::make_unique<JoinRun>(environment(QString()), QStringList{QStringLiteral("--room"), roomId,
                                                                        QStringLiteral("--name"), QStringLiteral("Ada"),
                                                                        QStringLiteral("--fake-media")});
    QTRY_VERIFY_WITH_TIMEOUT(!ada->events(QStringLiteral("joined")).isEmpty(), 20000);
    adaId = ada->events(QStringLiteral("joined")).first().value("socketId").toString();
    bea = std::make_unique<JoinRun>(environment(QString()), QStringList{QStringLiteral("--room"), roomId,
                                                                        QStringLiteral("--name"), QStringLiteral("Bea"),
                                                                        QStringLiteral("--fake-media")});
}

void TestCli::headlessParticipantTakesCommandsAndLeaves()
{
    JoinRun ada(environment(QStringLiteral("1")),
                {QStringLiteral("--room"), createRoom(), QStringLiteral("--name"), QStringLiteral("Ada")});
    QProcess &participant = ada.process;
    const QByteArray &out = ada.out;
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("{\"event\":\"joined\""), 20000);
    QVERIFY(out.startsWith("{\"event\":\"remoteStream\""));

    participant.write("{\"cmd\":\"setWhiteboardOpen\",\"isOpen\":true}\nnot json\n");
    QTRY_VERIFY(out.contains("\"event\":\"result\"") && out.contains("\"event\":\"error\""));
    QVERIFY(out.contains("\"isOpen\":true"));
    participant.write("{\"cmd\":\"camera\",\"enabled\":\"off\"}\n{\"cmd\":\"stats\"}\n");
    QTRY_VERIFY(out.contains("\"error\":\"\\\"enabled\\\" must be true or false.\"") && out.contains("\"event\":\"stats\""));
    QVERIFY(out.contains("\"producers\":[{"));
    QVERIFY(ada.leave());
}

void TestCli::sendOnlyParticipantPublishesAndConsumesNothing()
{
    const QString roomId = createRoom();
    QVERIFY(!roomId.isEmpty());
    JoinRun ada(environment(QString()), {QStringLiteral("--room"), roomId, QStringLiteral("--name"),
                                         QStringLiteral("Ada"), QStringLiteral("--fake-media")});
    QTRY_VERIFY_WITH_TIMEOUT(!ada.events(QStringLiteral("joined")).isEmpty(), 20000);
    // Bea is the benchmarks' kind of peer: send-only, with the replayed camera, whose
    // loop she encodes first (longer on a machine busy with other calls).
    JoinRun bea(environment(QStringLiteral("replay")), {QStringLiteral("--room"), roomId, QStringLiteral("--name"),
                                                        QStringLiteral("Bea"), QStringLiteral("--send-only")});
    QTRY_VERIFY_WITH_TIMEOUT(!bea.events(QStringLiteral("joined")).isEmpty(), 40000);
    const QString beaId = bea.events(QStringLiteral("joined")).first().value("socketId").toString();

    // Bea publishes: Ada decodes her 720p camera (and by then Bea would long have
    // consumed Ada's media, were she receiving), and her replayed small layer too.
    QTRY_VERIFY_WITH_TIMEOUT(ada.decodes(beaId, {1280, 720}), 30000);
    ada.view(beaId, {320, 180});
    QTRY_VERIFY_WITH_TIMEOUT(ada.decodes(beaId, {426, 240}), 30000);
    QStringList kindsFromBea;
    for (const QJsonObject &stream : ada.events(QStringLiteral("remoteStream"))) {
        if (stream.value("peerId") == beaId)
            kindsFromBea.append(stream.value("kind").toString());
    }
    kindsFromBea.sort();
    QCOMPARE(kindsFromBea, (QStringList{"audio", "video"}));

    // Bea hears who is there, receives nothing but her own stream, and consumes nothing.
    QTRY_VERIFY(!bea.events(QStringLiteral("peerMediaStateChanged")).isEmpty());
    QCOMPARE(bea.events(QStringLiteral("peerMediaStateChanged")).first().value("name").toString(), QStringLiteral("Ada"));
    const QList<QJsonObject> streams = bea.events(QStringLiteral("remoteStream"));
    QCOMPARE(streams.size(), 1);
    QCOMPARE(streams.first().value("peerId").toString(), QStringLiteral("local"));
    bea.process.write("{\"cmd\":\"stats\"}\n");
    QTRY_VERIFY_WITH_TIMEOUT(!bea.events(QStringLiteral("stats")).isEmpty(), 10000);
    const QJsonObject stats = bea.events(QStringLiteral("stats")).first();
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
    std::unique_ptr<JoinRun> adaRun;
    std::unique_ptr<JoinRun> beaRun;
    QString adaId;
    joinAdaThenBea(adaRun, adaId, beaRun);
    if (QTest::currentTestFailed())
        return;
    JoinRun &ada = *adaRun;
    JoinRun &bea = *beaRun;
    // Before any view tells its size, a receiver gets the full picture to size it by.
    QTRY_VERIFY_WITH_TIMEOUT(bea.decodes(adaId, {1280, 720}), 30000);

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
        bea.view(adaId, step.view);
        QTRY_VERIFY2_WITH_TIMEOUT(bea.decodes(adaId, step.decoded),
                                  qPrintable(QStringLiteral("a view of %1x%2").arg(step.view.width()).arg(step.view.height())),
                                  30000);
        qInfo("A view of %dx%d decodes %dx%d after %lld ms", step.view.width(), step.view.height(),
              step.decoded.width(), step.decoded.height(), qint64(switching.elapsed()));
    }
    QVERIFY(bea.leave());
    QVERIFY(ada.leave());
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
    const QString roomId = createRoom();
    QVERIFY(!roomId.isEmpty());
    QProcessEnvironment sized = environment(QStringLiteral("1"));
    sized.insert(QStringLiteral("CORVANE_VIDEO_SIZE"), setting);
    JoinRun ada(sized, {QStringLiteral("--room"), roomId, QStringLiteral("--name"), QStringLiteral("Ada")});
    QTRY_VERIFY_WITH_TIMEOUT(!ada.events(QStringLiteral("joined")).isEmpty(), 20000);
    const QString adaId = ada.events(QStringLiteral("joined")).first().value("socketId").toString();
    JoinRun bea(environment(QStringLiteral("1")), {QStringLiteral("--room"), roomId, QStringLiteral("--name"), QStringLiteral("Bea")});
    // With no view told, a receiver gets the full picture: the size it was sent at.
    QTRY_VERIFY_WITH_TIMEOUT(bea.decodes(adaId, received), 30000);
    QVERIFY(bea.leave());
    QVERIFY(ada.leave());
}

// Ada switches camera and microphone in the meeting: the new devices go out on the
// producers she has, and Bea goes on receiving from them, with nobody rejoining. The
// second fake camera stamps its capture time into each picture, so Bea can tell its
// pictures from the first camera's.
void TestCli::switchedDevicesReachTheOthersWithoutARejoin()
{
    std::unique_ptr<JoinRun> adaRun;
    std::unique_ptr<JoinRun> beaRun;
    QString adaId;
    joinAdaThenBea(adaRun, adaId, beaRun);
    if (QTest::currentTestFailed())
        return;
    JoinRun &ada = *adaRun;
    JoinRun &bea = *beaRun;
    QTRY_VERIFY_WITH_TIMEOUT(bea.decodes(adaId, {1280, 720}), 30000);
    QVERIFY(bea.consumer(adaId, QStringLiteral("video")).value("timecodeLatencyMs").isNull());

    ada.send({{"cmd", "devices"}});
    QTRY_VERIFY(!ada.events(QStringLiteral("devices")).isEmpty());
    QStringList inUse;
    QStringList listed;
    for (const QJsonValue &device : ada.events(QStringLiteral("devices")).first().value("devices").toArray()) {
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
    QTRY_VERIFY_WITH_TIMEOUT(ada.events(QStringLiteral("result")).size() == 2 && ada.events(QStringLiteral("error")).size() == 2, 20000);
    QStringList switched;
    for (const QJsonObject &result : ada.events(QStringLiteral("result")))
        switched.append(result.value("deviceId").toString());
    switched.sort();
    QCOMPARE(switched, (QStringList{"fake-camera-2", "fake-microphone-2"}));
    QStringList errors;
    for (const QJsonObject &error : ada.events(QStringLiteral("error")))
        errors.append(error.value("error").toString());
    QVERIFY2(errors.join('\n').contains("NotFoundError") && errors.join('\n').contains("\"kind\" must be"),
             qPrintable(errors.join('\n')));

    // The old devices are closed by now: what Bea receives comes from the new ones.
    const qint64 audioBefore = bea.consumer(adaId, QStringLiteral("audio")).value("packetsReceived").toInteger();
    QTRY_VERIFY_WITH_TIMEOUT(!bea.consumer(adaId, QStringLiteral("video")).value("timecodeLatencyMs").isNull(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(bea.consumer(adaId, QStringLiteral("audio")).value("packetsReceived").toInteger() > audioBefore + 50, 30000);
    QCOMPARE(bea.events(QStringLiteral("remoteStream")).size(), 3); // her own, Ada's audio and video, once each
    QVERIFY(ada.events(QStringLiteral("connection")).isEmpty());
    QCOMPARE(ada.events(QStringLiteral("joined")).size(), 1);

    QVERIFY(bea.leave());
    QVERIFY(ada.leave());
}

// The test microphone ticks once a second: each tick is heard as speaking, and the
// silence after it ends it. Once muted, nobody sees it speak, however loud it ticks.
void TestCli::speakingComesAndGoesAndNeverWhileMuted()
{
    std::unique_ptr<JoinRun> adaRun;
    std::unique_ptr<JoinRun> beaRun;
    QString adaId;
    joinAdaThenBea(adaRun, adaId, beaRun);
    if (QTest::currentTestFailed())
        return;
    JoinRun &ada = *adaRun;
    JoinRun &bea = *beaRun;

    // Each line of one peer's speaking, in order: true, false, true ...
    const auto speakingOf = [](const JoinRun &run, const QString &peerId) {
        QList<bool> states;
        for (const QJsonObject &event : run.events(QStringLiteral("speaking"))) {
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

    ada.process.write("{\"cmd\":\"microphone\",\"enabled\":false}\n");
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
