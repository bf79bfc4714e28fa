// A meeting outlives a dropped link and a restarted server, and says so when it cannot:
// corvane-cli participants on the real signal server, with real media.
#include "support/cli_peer.h"
#include "support/free_port.h"
#include "support/node_server.h"
#include "support/signal_server.h"
#include "support/tcp_relay.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

namespace corvane {
namespace {

using test::CliPeer;

// CORVANE_CLI has to expand to a string literal, because QStringLiteral builds its string at
// compile time.
const QString cli = QStringLiteral(CORVANE_CLI);

// Covers the on/off commands such as "camera"; commands with a larger payload, such as "stroke",
// are built where they are sent.
QJsonObject command(const QString &name, bool enabled)
{
    return {{QStringLiteral("cmd"), name}, {QStringLiteral("enabled"), enabled}};
}

// Stats without a "consumers" key give an empty array, so they count as no consumers at all.
QJsonArray consumersOf(const QJsonObject &stats)
{
    return stats.value(QStringLiteral("consumers")).toArray();
}

// The consumers of `peerId`'s tracks, by kind; each must have received something.
QMap<QString, int> receivingFrom(const QJsonObject &stats, const QString &peerId)
{
    // The map is meant to be compared whole. One flowing track of each kind gives {audio: 1,
    // video: 1}; a second flowing video consumer for the same peer would give video: 2, and a
    // consumer that has received nothing leaves its kind out instead of entering it as 0. Either
    // difference makes the comparison with the expected map fail.
    QMap<QString, int> kinds;
    for (const QJsonValue &value : consumersOf(stats)) {
        const QJsonObject consumer = value.toObject();
        if (consumer.value(QStringLiteral("peerId")).toString() != peerId)
            continue;
        // Video counts once a frame has been decoded, which asks more than packets arriving: they
        // may not yet add up to a picture. For audio, a received packet is enough.
        const bool video = consumer.value(QStringLiteral("kind")).toString() == QLatin1String("video");
        const bool flowing = video ? consumer.value(QStringLiteral("framesDecoded")).toInt() > 0
                                   : consumer.value(QStringLiteral("packetsReceived")).toInt() > 0;
        if (flowing)
            ++kinds[consumer.value(QStringLiteral("kind")).toString()];
    }
    return kinds;
}

// Packets sent by the producer of `source`, or -1 when there is none.
qint64 packetsSent(const QJsonObject &stats, const QString &source)
{
    // The result separates two cases the tests need apart: 0 is a producer that exists but has
    // sent nothing yet, -1 is no producer for that source. Hence "> 0" checks for flow, and ">= 0"
    // checks for existence.
    for (const QJsonValue &value : stats.value(QStringLiteral("producers")).toArray()) {
        const QJsonObject producer = value.toObject();
        if (producer.value(QStringLiteral("source")).toString() == source)
            return producer.value(QStringLiteral("packetsSent")).toInteger();
    }
    return -1;
}

// Loopback with an explicit port, so the same helper serves a relay and a server of the test's
// own.
QUrl originAt(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

// Starts from the test process's own environment, so the peers also inherit the XDG_CONFIG_HOME
// that initTestCase() sets. The insert replaces a CORVANE_SIGNAL_ORIGIN that is already there,
// which sends this one peer elsewhere than the rest.
QProcessEnvironment environmentFor(quint16 port)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CORVANE_SIGNAL_ORIGIN"), originAt(port).toString());
    return environment;
}

// A signal server of the test's own, which it can crash, mediasoup workers and all.
class OwnSignalServer {
public:
    // Starting belongs to construction because OwnRoom creates its room on this server in a later
    // member initializer.
    OwnSignalServer(quint16 port, const QString &dataDir) : _port(port), _dataDir(dataDir) { start(); }

    // Serves the first start and a restart after crash() alike. The port stays the same, so peers
    // that keep retrying their old origin find the new process there; the data folder is whatever
    // _dataDir holds at this moment.
    void start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PORT"), QString::number(_port));
        environment.insert(QStringLiteral("DATA_DIR"), _dataDir);
        QVERIFY2(_server.start(QStringLiteral(CORVANE_SIGNAL_SERVER_MAIN), {}, environment),
                 "the signal server did not start");
    }

    void crash() { _server.kill(); }
    // Takes effect at the next start(): a running server was given its folder through its
    // environment and keeps it.
    void setDataDir(const QString &dataDir) { _dataDir = dataDir; }

    // Freezes (or thaws) its mediasoup workers: the media path stops answering while
    // signalling goes on.
    void signalWorkers(int signal) const
    {
        // Kept as text, since it is compared with a text field of /proc/<pid>/stat below.
        const QByteArray server = QByteArray::number(_server.processId());
        // /proc also lists directories that are not processes, and a process may exit during the
        // scan; where stat cannot be opened, the entry is skipped.
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // The process name stands in parentheses and may itself contain spaces or parentheses,
            // so the split starts after the last ")". For "4242 (my worker) S 4200 ...", the rest
            // is "S 4200 ...", which makes fields[0] the state "S" and fields[1] the parent's id
            // "4200".
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            // Matches direct children of the server process. The server itself has another parent,
            // so it is not signalled and goes on answering its sockets.
            if (fields.size() > 1 && fields[1] == server)
                ::kill(pid_t(entry.toLongLong()), signal);
        }
    }

private:
    quint16 _port;
    QString _dataDir;
    test::NodeServer _server{QRegularExpression(QStringLiteral("listening on"))};
};

// A room on a signal server of the test's own (see OwnSignalServer), with a data
// folder that outlives a crash of the server.
struct OwnRoom {
    // The order of these members matters, as they are initialized from top to bottom: the server
    // needs the folder and the port, and the id needs a running server. Destruction goes the other
    // way, so the server object is gone before the folder is removed.
    QTemporaryDir data;
    quint16 port = test::freePort();
    OwnSignalServer server{port, data.path()};
    QProcessEnvironment environment = environmentFor(port);
    // Tests check this for emptiness before they let anyone join.
    QString id = test::createRoom(originAt(port));

    // A participant with the test camera and microphone, once joined; its socket id.
    QString join(std::unique_ptr<CliPeer> &peer, const QString &name) const
    {
        // The peer goes into the caller's pointer, because it must outlive this call and stay in
        // the meeting for the rest of the test.
        peer = std::make_unique<CliPeer>(cli, id, name, QStringList{QStringLiteral("--fake-media")}, environment);
        // A reply without a socket id gives an empty string, which a caller can test for.
        return peer->waitFor(QStringLiteral("joined")).value(QStringLiteral("socketId")).toString();
    }
};

} // namespace

// Drives command-line participants through failures and judges the outcome by the events and media
// stats they report. Tests that crash the server or freeze its workers run on an OwnRoom; the
// others share the server named by CORVANE_SIGNAL_ORIGIN, so they must not disturb it. Events are
// awaited by name and in order: a second wait for "connection" yields the next such event, and one
// that arrived earlier can still be collected later. That is why the tests take "reconnecting"
// first and then the outcome. initTestCase() has to run first, since the peers inherit the
// environment it prepares.
class TestConferenceRecovery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void signallingBlipBringsMediaBack_data();
    void signallingBlipBringsMediaBack();
    void restartedServerTakesTheMeetingBack();
    void meetingEndsWhenTheRoomIsGone();
    void brokenMediaPathIsRebuilt();
    void departedParticipantsLeaveNothingBehind();
    void lateJoinerGetsALargeWhiteboard();

private:
    // A member and not a local, because the folder is deleted with this object and the peers of
    // all tests use it.
    QTemporaryDir _configHome;
};

void TestConferenceRecovery::initTestCase()
{
    QVERIFY(_configHome.isValid());
    QVERIFY2(qEnvironmentVariableIsSet("CORVANE_SIGNAL_ORIGIN"), "CORVANE_SIGNAL_ORIGIN names the server under test");
    // Keeps the user's own stored settings out of the peers.
    qputenv("XDG_CONFIG_HOME", _configHome.path().toUtf8());
}

void TestConferenceRecovery::signallingBlipBringsMediaBack_data()
{
    // The column name and type must match the QFETCH in the test of the same name without "_data".
    QTest::addColumn<bool>("cameraOn");
    QTest::newRow("camera on") << true;
    // Its producer of the old session was closed: turning it on later must produce anew.
    QTest::newRow("camera off at the blip") << false;
}

void TestConferenceRecovery::signallingBlipBringsMediaBack()
{
    QFETCH(bool, cameraOn);
    const QString room = test::createRoom();
    QVERIFY(!room.isEmpty());
    // Ada alone connects through the relay, while Bob talks to the server directly. Cutting the
    // relay therefore breaks her signalling and leaves his intact.
    test::TcpRelay relay(quint16(test::signalOrigin().port()));

    CliPeer bob(cli, room, QStringLiteral("Bob"), {QStringLiteral("--fake-media")});
    const QString bobId = bob.waitFor(QStringLiteral("joined")).value(QStringLiteral("socketId")).toString();
    QVERIFY(!bobId.isEmpty());
    CliPeer ada(cli, room, QStringLiteral("Ada"), {QStringLiteral("--fake-media")}, environmentFor(relay.port()));
    const QString adaId = ada.waitFor(QStringLiteral("joined")).value(QStringLiteral("socketId")).toString();
    QVERIFY(!adaId.isEmpty());
    const auto bothKinds = QMap<QString, int>{{QStringLiteral("audio"), 1}, {QStringLiteral("video"), 1}};
    // The returned stats are compared again, so the verdict does not rest on the wait having
    // succeeded.
    QCOMPARE(receivingFrom(ada.statsUntil([&](const QJsonObject &s) { return receivingFrom(s, bobId) == bothKinds; }), bobId),
             bothKinds);
    if (!cameraOn) {
        ada.send(command(QStringLiteral("camera"), false));
        // Waiting for the result makes sure the camera is off before the link is cut; otherwise
        // the cut could overtake the command.
        QCOMPARE(ada.waitFor(QStringLiteral("result")).value(QStringLiteral("cmd")).toString(), QStringLiteral("camera"));
    }

    relay.cut();
    QCOMPARE(ada.waitFor(QStringLiteral("connection")).value(QStringLiteral("state")).toString(),
             QStringLiteral("reconnecting"));
    // The link stays down for a while, as in a real outage, with media still flowing:
    // Ada tries it again and again, in vain, before it comes back.
    const int attemptsBefore = relay.connectionsSeen();
    QTRY_VERIFY_WITH_TIMEOUT(relay.connectionsSeen() >= attemptsBefore + 3, 30000);
    relay.restore();
    const QJsonObject rejoined = ada.waitFor(QStringLiteral("connection"));
    QCOMPARE(rejoined.value(QStringLiteral("state")).toString(), QStringLiteral("rejoined"));
    // A rejoin makes Ada a new participant with a new socket id. From here on, Bob's stats have to
    // be searched for this id and not the old one.
    const QString newAdaId = rejoined.value(QStringLiteral("socketId")).toString();
    QVERIFY(!newAdaId.isEmpty() && newAdaId != adaId);
    QVERIFY(rejoined.value(QStringLiteral("rejoinMs")).toInteger() > 0);

    // Ada receives Bob again, exactly once per track, and her microphone sends.
    const QJsonObject adaStats = ada.statsUntil([&](const QJsonObject &s) {
        return receivingFrom(s, bobId) == bothKinds && packetsSent(s, QStringLiteral("mic")) > 0;
    });
    QCOMPARE(receivingFrom(adaStats, bobId), bothKinds);
    // receivingFrom() looks at one peer and skips silent tracks, so a leftover or duplicate
    // consumer that receives nothing would escape it. The total of 2 catches that.
    QCOMPARE(consumersOf(adaStats).size(), 2);
    QVERIFY(packetsSent(adaStats, QStringLiteral("mic")) > 0);
    // With the camera off, the new session must have no webcam producer at all (-1), not merely
    // one that sends nothing.
    QCOMPARE(packetsSent(adaStats, QStringLiteral("webcam")) >= 0, cameraOn);

    // Bob receives the new Ada, and nothing of the old one is left.
    const auto expected = cameraOn ? bothKinds : QMap<QString, int>{{QStringLiteral("audio"), 1}};
    // Checks the total as well as the new Ada's tracks: while consumers of her old session remain,
    // the size is above the expected 2, or 1 with the camera off.
    const QJsonObject bobStats = bob.statsUntil([&](const QJsonObject &s) {
        return receivingFrom(s, newAdaId) == expected && consumersOf(s).size() == expected.size();
    });
    QCOMPARE(receivingFrom(bobStats, newAdaId), expected);
    QCOMPARE(consumersOf(bobStats).size(), expected.size());

    if (!cameraOn) {
        ada.send(command(QStringLiteral("camera"), true));
        const QJsonObject turnedOn = ada.waitFor(QStringLiteral("result"));
        QCOMPARE(turnedOn.value(QStringLiteral("enabled")).toBool(), true);
        // The video must arrive under the same newAdaId: turning the camera on adds a producer to
        // the rejoined session and does not start another one.
        QCOMPARE(receivingFrom(bob.statsUntil([&](const QJsonObject &s) { return receivingFrom(s, newAdaId) == bothKinds; }),
                               newAdaId),
                 bothKinds);
    }
}

void TestConferenceRecovery::restartedServerTakesTheMeetingBack()
{
    OwnRoom room;
    QVERIFY(!room.id.isEmpty());
    std::unique_ptr<CliPeer> adaPeer, bobPeer;
    QVERIFY(!room.join(adaPeer, QStringLiteral("Ada")).isEmpty());
    QVERIFY(!room.join(bobPeer, QStringLiteral("Bob")).isEmpty());
    CliPeer &ada = *adaPeer, &bob = *bobPeer;
    // The colour is cast to qint64 because 0xFF42A5F5 is 4282557941, more than a 32-bit signed int
    // can hold.
    const QJsonObject stroke{{QStringLiteral("id"), QStringLiteral("before-the-crash")},
                             {QStringLiteral("color"), qint64(0xFF42A5F5)},
                             {QStringLiteral("widthFactor"), 0.01},
                             {QStringLiteral("points"), QJsonArray{QJsonObject{{QStringLiteral("x"), 0.1}, {QStringLiteral("y"), 0.2}},
                                                                   QJsonObject{{QStringLiteral("x"), 0.3}, {QStringLiteral("y"), 0.4}}}}};
    ada.send({{QStringLiteral("cmd"), QStringLiteral("stroke")}, {QStringLiteral("stroke"), stroke}, {QStringLiteral("isFinal"), true}});
    // Bob receiving the final stroke shows that the server has handled it, so the crash cannot
    // come before the stroke does.
    QCOMPARE(bob.waitFor(QStringLiteral("whiteboardStrokeChanged")).value(QStringLiteral("isFinal")).toBool(), true);

    room.server.crash();
    // Both peers must have noticed the loss before the server returns. This also uses up their
    // "reconnecting" events, so the next "connection" event is the outcome.
    QCOMPARE(ada.waitFor(QStringLiteral("connection")).value(QStringLiteral("state")).toString(), QStringLiteral("reconnecting"));
    QCOMPARE(bob.waitFor(QStringLiteral("connection")).value(QStringLiteral("state")).toString(), QStringLiteral("reconnecting"));
    room.server.start();

    // The board drawn before the crash comes back with the rejoin (Bob's first snapshot
    // came with his join), before the rejoin is reported.
    QVERIFY(!bob.waitFor(QStringLiteral("whiteboardSnapshot")).isEmpty());
    const QJsonObject snapshot = bob.waitFor(QStringLiteral("whiteboardSnapshot"));
    const QJsonArray strokes = snapshot.value(QStringLiteral("snapshot")).toObject().value(QStringLiteral("strokes")).toArray();
    QCOMPARE(strokes.size(), 1);
    QCOMPARE(strokes.first().toObject().value(QStringLiteral("id")).toString(), QStringLiteral("before-the-crash"));
    // The socket ids change with the rejoin, so they are collected here for the media checks
    // below, Ada's at 0 and Bob's at 1.
    QString ids[2];
    CliPeer *peers[2] = {&ada, &bob};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject rejoined = peers[i]->waitFor(QStringLiteral("connection"));
        QCOMPARE(rejoined.value(QStringLiteral("state")).toString(), QStringLiteral("rejoined"));
        ids[i] = rejoined.value(QStringLiteral("socketId")).toString();
        // indexOf finds the first equal line. Bob's earlier snapshot cannot be mistaken for this
        // one, since it was sent before the stroke was drawn and so differs in content.
        if (peers[i] == &bob)
            QVERIFY(bob.lines().indexOf(snapshot) < bob.lines().indexOf(rejoined));
    }
    const auto bothKinds = QMap<QString, int>{{QStringLiteral("audio"), 1}, {QStringLiteral("video"), 1}};
    // Each side looks for the other's new id, which shows that media was set up between the two
    // new sessions.
    QCOMPARE(receivingFrom(ada.statsUntil([&](const QJsonObject &s) { return receivingFrom(s, ids[1]) == bothKinds; }), ids[1]),
             bothKinds);
    QCOMPARE(receivingFrom(bob.statsUntil([&](const QJsonObject &s) { return receivingFrom(s, ids[0]) == bothKinds; }), ids[0]),
             bothKinds);
}

void TestConferenceRecovery::meetingEndsWhenTheRoomIsGone()
{
    OwnRoom room;
    QTemporaryDir emptyData;
    QVERIFY(!room.id.isEmpty() && emptyData.isValid());
    std::unique_ptr<CliPeer> adaPeer;
    QVERIFY(!room.join(adaPeer, QStringLiteral("Ada")).isEmpty());
    CliPeer &ada = *adaPeer;
    // The server comes back without the room, as after it expired.
    room.server.crash();
    // Must come before start(), which hands the folder to the new process. The port is unchanged,
    // so Ada does reach a server, but one that does not know her room.
    room.server.setDataDir(emptyData.path());
    room.server.start();
    // The server may already be back by now; the event is still there to be collected.
    QCOMPARE(ada.waitFor(QStringLiteral("connection")).value(QStringLiteral("state")).toString(), QStringLiteral("reconnecting"));
    // The next event has to be the final "lost" and not "rejoined". Its roomGone flag tells a room
    // that no longer exists from other reasons for giving up.
    const QJsonObject lost = ada.waitFor(QStringLiteral("connection"));
    QCOMPARE(lost.value(QStringLiteral("state")).toString(), QStringLiteral("lost"));
    QCOMPARE(lost.value(QStringLiteral("roomGone")).toBool(), true);
    QVERIFY2(lost.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("Failed to join room: ")),
             qPrintable(lost.value(QStringLiteral("error")).toString()));
}

void TestConferenceRecovery::brokenMediaPathIsRebuilt()
{
    // The SFU stops answering while signalling stays up: ICE notices, and the session
    // is built anew without the user doing anything.
    OwnRoom room;
    QVERIFY(!room.id.isEmpty());
    std::unique_ptr<CliPeer> adaPeer, bobPeer;
    QVERIFY(!room.join(adaPeer, QStringLiteral("Ada")).isEmpty());
    const QString bobId = room.join(bobPeer, QStringLiteral("Bob"));
    CliPeer &ada = *adaPeer;
    const auto bothKinds = QMap<QString, int>{{QStringLiteral("audio"), 1}, {QStringLiteral("video"), 1}};
    // Media has to flow first, so that there is a working path to break.
    QCOMPARE(receivingFrom(ada.statsUntil([&](const QJsonObject &s) { return receivingFrom(s, bobId) == bothKinds; }), bobId),
             bothKinds);

    room.server.signalWorkers(SIGSTOP);
    // The workers stay frozen until Ada reports the loss. Thawed sooner, the old path could resume
    // before ICE gives up on it, and nothing would be rebuilt.
    QCOMPARE(ada.waitFor(QStringLiteral("connection")).value(QStringLiteral("state")).toString(), QStringLiteral("reconnecting"));
    room.server.signalWorkers(SIGCONT);
    const QJsonObject adaBack = ada.waitFor(QStringLiteral("connection"));
    QCOMPARE(adaBack.value(QStringLiteral("state")).toString(), QStringLiteral("rejoined"));
    // Bob's path broke too, but whether he noticed before the workers went on depends
    // on timing (he may rejoin as someone new, or keep his session): either way, Ada
    // receives him again, whole.
    const auto receivingBobWhole = [&](const QJsonObject &stats) {
        const QJsonArray consumers = consumersOf(stats);
        return std::any_of(consumers.begin(), consumers.end(), [&](const QJsonValue &consumer) {
            return receivingFrom(stats, consumer[QLatin1String("peerId")].toString()) == bothKinds;
        });
    };
    QVERIFY(receivingBobWhole(ada.statsUntil(receivingBobWhole)));
}

void TestConferenceRecovery::departedParticipantsLeaveNothingBehind()
{
    const QString room = test::createRoom();
    CliPeer stayer(cli, room, QStringLiteral("Stayer"), {QStringLiteral("--fake-media")});
    QVERIFY(!stayer.waitFor(QStringLiteral("joined")).isEmpty());
    const auto bothKinds = QMap<QString, int>{{QStringLiteral("audio"), 1}, {QStringLiteral("video"), 1}};
    // Visitors come one at a time, and each must be received in full before leaving, so that there
    // are real consumers to clean up. The visitor is destroyed at the end of its round.
    for (int visit = 0; visit < 4; ++visit) {
        CliPeer visitor(cli, room, QStringLiteral("Visitor %1").arg(visit), {QStringLiteral("--fake-media")});
        const QString visitorId = visitor.waitFor(QStringLiteral("joined")).value(QStringLiteral("socketId")).toString();
        QCOMPARE(receivingFrom(stayer.statsUntil([&](const QJsonObject &s) { return receivingFrom(s, visitorId) == bothKinds; }),
                               visitorId),
                 bothKinds);
        visitor.leave();
        // Comparing the id ties the event to this visitor and not to an earlier one.
        QCOMPARE(stayer.waitFor(QStringLiteral("peerDisconnected")).value(QStringLiteral("socketId")).toString(), visitorId);
    }
    // Any leftover shows up here, whichever visit it came from: with nothing cleaned up, four
    // visitors with two tracks each would leave 8 consumers.
    QCOMPARE(consumersOf(stayer.statsUntil([](const QJsonObject &s) { return consumersOf(s).isEmpty(); })).size(), 0);
}

void TestConferenceRecovery::lateJoinerGetsALargeWhiteboard()
{
    // Far above the 1 MB a server accepts in one message: only what it sends is this large.
    constexpr int strokes = 8;
    // 8 strokes of 5000 points make 40,000 points, so the 1,500,000 bytes required below are
    // passed at an average above 37.5 bytes a point. The long decimals in the coordinates provide
    // that length.
    constexpr int pointsPerStroke = 5000;
    const QString room = test::createRoom();
    CliPeer ada(cli, room, QStringLiteral("Ada"), {QStringLiteral("--fake-media"), QStringLiteral("--send-only")});
    QVERIFY(!ada.waitFor(QStringLiteral("joined")).isEmpty());
    qsizetype bytes = 0;
    for (int index = 0; index < strokes; ++index) {
        QJsonArray points;
        for (int point = 0; point < pointsPerStroke; ++point)
            points.append(QJsonObject{{QStringLiteral("x"), 0.123456789 + point * 1e-7}, {QStringLiteral("y"), 0.987654321 - index * 1e-3}});
        const QJsonObject stroke{{QStringLiteral("id"), QStringLiteral("big-%1").arg(index)},
                                 {QStringLiteral("color"), qint64(0xFF42A5F5)},
                                 {QStringLiteral("widthFactor"), 0.01},
                                 {QStringLiteral("points"), points}};
        // Measures the strokes as compact JSON, so that the size is checked and not assumed. Each
        // stroke goes out as a message of its own, about an eighth of the total.
        bytes += QJsonDocument(stroke).toJson(QJsonDocument::Compact).size();
        ada.send({{QStringLiteral("cmd"), QStringLiteral("stroke")}, {QStringLiteral("stroke"), stroke}, {QStringLiteral("isFinal"), true}});
    }
    QVERIFY2(bytes > 1'500'000, qPrintable(QString::number(bytes)));

    // The last stroke has reached the board once a late joiner sees it there.
    QJsonArray received;
    // Sending does not wait for the server, so an early joiner may find fewer than 8 strokes. Each
    // attempt is a new Carol with a fresh snapshot, up to ten times.
    for (int attempt = 0; attempt < 10 && received.size() < strokes; ++attempt) {
        CliPeer carol(cli, room, QStringLiteral("Carol"), {QStringLiteral("--fake-media"), QStringLiteral("--send-only")});
        received = carol.waitFor(QStringLiteral("whiteboardSnapshot")).value(QStringLiteral("snapshot")).toObject()
                       .value(QStringLiteral("strokes")).toArray();
        // Carol must also complete her join: receiving the large snapshot alone is not enough.
        QVERIFY(!carol.waitFor(QStringLiteral("joined")).isEmpty());
    }
    QCOMPARE(received.size(), strokes);
    // The stroke count alone would not reveal a shortened stroke, so the last one must still have
    // its 5000 points.
    QCOMPARE(received.last().toObject().value(QStringLiteral("points")).toArray().size(), pointsPerStroke);
}

} // namespace corvane

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(corvane::TestConferenceRecovery)
#include "test_conference_recovery.moc"
