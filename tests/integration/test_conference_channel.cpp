// The conference channel against real Socket.IO servers: the bundled signal server for
// what a meeting does, and a scripted one for what a broken server does to a join.
#include "platform/webrtc/media_devices.h"
#include "services/mediasoup_service.h"
#include "services/signalling_channel.h"
#include "scripted_signal_server.h"
#include "support/free_port.h"
#include "support/run_task.h"
#include "support/signal_server.h"
#include "support/tcp_relay.h"

#include <QSignalSpy>
#include <QTimer>
#include <QTest>

namespace corvane {
namespace {

using namespace std::chrono_literals;

QUrl originAt(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

// What one participant heard through its callbacks.
struct Heard {
    QList<bool> whiteboardStates;
    // Previews and committed strokes land in one list in order of arrival; the bool is the isFinal
    // each came with.
    QList<QPair<WhiteboardStroke, bool>> strokes;
    int clears = 0;
    QStringList departures;
    // socket id -> (isMuted, videoEnabled), as last reported
    QMap<QString, QPair<bool, bool>> mediaStates;
    // Empty until a snapshot arrives, so a test can tell "none received" from "received, board
    // closed".
    std::optional<WhiteboardSnapshot> snapshot;

    // The lambdas keep a pointer to this object, so a Heard must stay in place while its callbacks
    // are in use; a copy would leave them writing to the original.
    ConferenceCallbacks callbacks()
    {
        ConferenceCallbacks callbacks;
        // insert() replaces the peer's earlier entry, so a peer first reported as (false, true)
        // and then muted reads (true, true). The unnamed parameters are not checked in these
        // tests.
        callbacks.onPeerMediaStateChanged = [this](QString socketId, std::optional<QString>, bool isMuted,
                                                   bool videoEnabled, bool, int) {
            mediaStates.insert(socketId, {isMuted, videoEnabled});
        };
        callbacks.onPeerDisconnected = [this](QString socketId) { departures.append(socketId); };
        // co_return makes the lambda a coroutine, as its Task return type requires. Nothing
        // suspends before the assignment, so the captured pointer is read while the lambda still
        // exists.
        callbacks.onWhiteboardSnapshot = [this](WhiteboardSnapshot received) -> QCoro::Task<> {
            snapshot = received;
            co_return;
        };
        callbacks.onWhiteboardStateChanged = [this](bool isOpen) { whiteboardStates.append(isOpen); };
        callbacks.onWhiteboardStrokeChanged = [this](WhiteboardStroke stroke, bool isFinal) {
            strokes.append({stroke, isFinal});
        };
        callbacks.onWhiteboardCleared = [this] { ++clears; };
        return callbacks;
    }
};

} // namespace

// Qt Test runs each private slot as a test of its own, except failedJoins_data, which supplies the
// rows for failedJoins. Every test builds its own services and servers or relays, so the fake
// media devices are the one thing carried from test to test.
class TestConferenceChannel : public QObject {
    Q_OBJECT

private slots:
    void failedJoins_data();
    void failedJoins();
    void refusedConnectionIsASocketError();
    void failedFirstConnectStaysClosed();
    void requestCutOffByADropFailsAtOnce();
    void reconnectionJoinsAgainAndKeepsWorking();
    void requestsNeedAConnection();
    void participantsShareTheWhiteboardAndSeeDepartures();
    void deniedCameraFailsBeforeContactingTheServer();

private:
    // Services receive this by pointer. As a member it outlives the services, which are local to
    // the tests.
    webrtc::MediaDevices _mediaDevices{webrtc::FakeMedia::Working};
};

// Each row runs failedJoins once: mode picks how the scripted server misbehaves, result is the
// exact text connect() must return.
void TestConferenceChannel::failedJoins_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("result");

    QTest::newRow("join refused") << "join-error" << "Failed to join room: Room is full.";
    QTest::newRow("join never answered") << "silent-join" << "Timed out joining the meeting.";
    // This text depends on the limits set in failedJoins: if the request's limit were not the
    // shorter one, the join's could run out first and give the text of the row above.
    QTest::newRow("whiteboard never answered")
        << "no-whiteboard" << "Failed to initialize meeting: Bad state: Timed out waiting for getWhiteboardState.";
}

void TestConferenceChannel::failedJoins()
{
    QFETCH(QString, mode);
    QFETCH(QString, result);
    ScriptedSignalServer server(mode);
    // Limits shorter than the app's, so as not to wait those out; the whiteboard's
    // request still runs out well before the join's.
    SignalServerConfig config = server.config();
    config.limits.join = 6s;
    config.limits.request = 1s;
    MediasoupService service(config, &_mediaDevices);
    Heard heard;
    // The 30 s cap lies far above the 6 s join limit, so reaching it means that connect() hung
    // rather than gave up.
    const auto outcome = test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks()),
                                       std::chrono::seconds(30));
    QVERIFY(!outcome.timedOut);
    // Two optionals are nested here: the outer one is empty if the task gave no value, the inner
    // one holds connect()'s error text and is empty after a successful join.
    QCOMPARE(outcome.value, std::optional<std::optional<QString>>(result));
    // Every failure after the channel opened closes it.
    QTRY_VERIFY(!service.isConnected());
    // A second join would mean that the client tried again after reporting the failure.
    QCOMPARE(server.joins(), 1);
}

void TestConferenceChannel::refusedConnectionIsASocketError()
{
    MediasoupService service(SignalServerConfig(originAt(test::freePort())), &_mediaDevices);
    Heard heard;
    const auto outcome = test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks()));
    // The first half asks whether the task gave a value, the second whether that value is an
    // error. QVERIFY returns on failure, which guards the value() calls below.
    QVERIFY(outcome.value && *outcome.value);
    // The connection manager reports a refused connection before the channel does.
    QVERIFY2(outcome.value->value().startsWith(QStringLiteral("Socket error: ")), qPrintable(outcome.value->value()));
    service.disconnect();
}

void TestConferenceChannel::failedFirstConnectStaysClosed()
{
    // A server that cannot be reached at first and answers later must not get a join,
    // and the camera published, in the background after the failure was shown.
    const quint16 serverPort = quint16(test::signalOrigin().port());
    // The relay stands between the service and the shared signal server, so the test can cut the
    // path and count connections without stopping that server.
    test::TcpRelay relay(serverPort);
    relay.cut();
    MediasoupService service(SignalServerConfig(originAt(relay.port())), &_mediaDevices);
    Heard heard;
    const auto outcome = test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks()));
    QVERIFY(outcome.value && *outcome.value);
    const QString failure = outcome.value->value();
    // Either wording will do, because what matters here is that nothing more happens after the
    // failure.
    QVERIFY2(failure.startsWith(QStringLiteral("Socket error: ")) || failure.startsWith(QStringLiteral("Connection error: ")),
             qPrintable(failure));
    // The count is taken as found, not assumed to be 1; the checks below require that it stays the
    // same.
    const int attempts = relay.connectionsSeen();
    // A channel left trying, through a relay of its own, tells how long several retries
    // take: the service's channel, had it been left trying, would have tried again by then.
    test::TcpRelay witnessRelay(serverPort);
    witnessRelay.cut();
    SignallingChannel witness{SignalServerConfig(originAt(witnessRelay.port()))};
    witness.open();
    // Four connections are the first attempt and at least three retries.
    QTRY_VERIFY_WITH_TIMEOUT(witnessRelay.connectionsSeen() >= 4, 30000);
    QCOMPARE(relay.connectionsSeen(), attempts);
    // Once the server answers, a channel still trying comes through; the service's does not.
    QSignalSpy witnessConnected(&witness, &SignallingChannel::connected);
    // The spy is already in place, so a connection made right after the restore is not missed. The
    // service's relay opens first, which gives a leftover retry its chance before the witness
    // comes through.
    relay.restore();
    witnessRelay.restore();
    QVERIFY(witnessConnected.wait(30000));
    QCOMPARE(relay.connectionsSeen(), attempts);
    QVERIFY(!service.isConnected());
    service.disconnect();
}

void TestConferenceChannel::requestCutOffByADropFailsAtOnce()
{
    // The server takes the whiteboard request and goes away before answering: the join
    // fails with the drop, not with the request's own time limit.
    ScriptedSignalServer server(QStringLiteral("no-whiteboard"));
    MediasoupService service(server.config(), &_mediaDevices);
    Heard heard;
    // The test function is held up in runTask while the join runs, so a timer has to stop the
    // server from within the event loop.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (server.eventNames().contains(QStringLiteral("getWhiteboardState"))) {
            // Stopping the timer first makes sure that the server is stopped once, not again on a
            // later tick.
            watch.stop();
            server.stop();
        }
    });
    watch.start(20);
    const auto outcome = test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks()));
    // Had the time limit ended the request, the text would read "Timed out waiting for
    // getWhiteboardState." as in failedJoins.
    QCOMPARE(outcome.value, std::optional<std::optional<QString>>(QStringLiteral(
                                "Failed to initialize meeting: Bad state: The connection to the server was lost.")));
    service.disconnect();
}

void TestConferenceChannel::reconnectionJoinsAgainAndKeepsWorking()
{
    ScriptedSignalServer server(QStringLiteral("normal"));
    MediasoupService service(server.config(), &_mediaDevices);
    Heard heard;
    const auto joined = test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks()));
    // A filled outer optional around an empty inner one: the task finished and reported no error.
    QCOMPARE(joined.value, std::optional<std::optional<QString>>(std::optional<QString>()));
    const QString firstId = service.localSocketId();

    // The restarted server must listen on the same port, since that is the address the client goes
    // back to.
    const int port = server.port();
    server.stop();
    // Waiting until the client has noticed the drop keeps isConnected() below from being true on
    // account of the old link.
    QTRY_VERIFY(!service.isConnected());
    server.start(port);
    // The client reconnects by itself and repeats the join under its new id.
    QTRY_VERIFY_WITH_TIMEOUT(server.joins() == 2 && service.isConnected(), 15000);
    QVERIFY(service.localSocketId() != firstId);
    // Being connected is not enough: a request that gets its answer shows that the new session
    // works.
    const auto opened = test::runTask(service.setWhiteboardOpen(true));
    QVERIFY2(opened.value, qPrintable(opened.failure));
    QVERIFY(opened.value->isOpen());
    service.disconnect();
}

void TestConferenceChannel::requestsNeedAConnection()
{
    MediasoupService service(SignalServerConfig{QUrl(QStringLiteral("http://127.0.0.1:1")), {}});
    const auto snapshot = test::runTask(service.getWhiteboardSnapshot());
    QCOMPARE(snapshot.failure, QStringLiteral("Bad state: Socket is not connected."));
    // There is no result to compare; the step passes if sending while unconnected returns without
    // throwing.
    service.sendWhiteboardStroke(WhiteboardStroke(), true);

    QList<bool> shareStates;
    service.setOnLocalScreenShareStateChanged([&shareStates](bool sharing) { shareStates.append(sharing); });
    service.disconnect();
    // disconnect() reports the share as stopped exactly once, even though none was started.
    QCOMPARE(shareStates, QList<bool>{false});
}

void TestConferenceChannel::participantsShareTheWhiteboardAndSeeDepartures()
{
    const SignalServerConfig config(test::signalOrigin());
    MediasoupService ada(config, &_mediaDevices);
    const QString roomId = test::createRoom();
    QVERIFY(!roomId.isEmpty());

    Heard adaHeard, bobHeard;
    MediasoupService bob(config, &_mediaDevices);
    QCOMPARE(test::runTask(ada.connect(roomId, QStringLiteral("Ada"), adaHeard.callbacks())).value,
             std::optional<std::optional<QString>>(std::optional<QString>()));
    QCOMPARE(test::runTask(bob.connect(roomId, QStringLiteral("Bob"), bobHeard.callbacks())).value,
             std::optional<std::optional<QString>>(std::optional<QString>()));
    // This is checked without waiting: the snapshot must have been delivered by the time connect()
    // returns.
    QVERIFY(bobHeard.snapshot && !bobHeard.snapshot->isOpen());
    // Each joiner tells the others what its camera and microphone do.
    QTRY_COMPARE(adaHeard.mediaStates.value(bob.localSocketId()), qMakePair(false, true));

    QCoro::Task<> muting = bob.setMicrophoneEnabled(false);
    test::runTask(std::move(muting));
    QVERIFY(!bob.isMicrophoneEnabled());
    // Only the first half of the pair changes, from (false, true) to (true, true): muting leaves
    // the video state alone.
    QTRY_COMPARE(adaHeard.mediaStates.value(bob.localSocketId()), qMakePair(true, true));

    const auto opened = test::runTask(ada.setWhiteboardOpen(true));
    QVERIFY2(opened.value && opened.value->isOpen(), qPrintable(opened.failure));
    QTRY_COMPARE(bobHeard.whiteboardStates, QList<bool>{true});

    const WhiteboardStroke stroke(QStringLiteral("ada-1"), QString(), 0xFF42A5F5, 0.01,
                                  {WhiteboardPoint(0.1, 0.2), WhiteboardPoint(0.3, 0.4)});
    // A preview with the first point goes out before the whole stroke, both under the id "ada-1".
    ada.sendWhiteboardStroke(stroke.copyWith({WhiteboardPoint(0.1, 0.2)}), false);
    ada.sendWhiteboardStroke(stroke, true);
    QTRY_COMPARE(bobHeard.strokes.size(), 2);
    QCOMPARE(bobHeard.strokes[0].second, false);
    QCOMPARE(bobHeard.strokes[1].second, true);
    QCOMPARE(bobHeard.strokes[1].first.points(), stroke.points());
    QCOMPARE(bobHeard.strokes[1].first.authorId(), ada.localSocketId());

    // A latecomer gets the committed stroke with the state of the board.
    Heard carolHeard;
    MediasoupService carol(config, &_mediaDevices);
    QCOMPARE(test::runTask(carol.connect(roomId, QStringLiteral("Carol"), carolHeard.callbacks())).value,
             std::optional<std::optional<QString>>(std::optional<QString>()));
    QVERIFY(carolHeard.snapshot && carolHeard.snapshot->isOpen());
    // Two sends with the same id leave one stroke on the board, as the preview is not kept beside
    // the final one.
    QCOMPARE(carolHeard.snapshot->strokes().size(), 1);
    QCOMPARE(carolHeard.snapshot->strokes()[0].id(), stroke.id());

    const auto cleared = test::runTask(ada.clearWhiteboard());
    QVERIFY2(cleared.value && cleared.value->strokes().isEmpty(), qPrintable(cleared.failure));
    QTRY_COMPARE(bobHeard.clears, 1);

    // The id is read while Ada is still connected, for comparison with what the others hear
    // afterwards.
    const QString adaId = ada.localSocketId();
    ada.disconnect();
    QTRY_COMPARE(bobHeard.departures, QStringList{adaId});
    QTRY_COMPARE(carolHeard.departures, QStringList{adaId});
    bob.disconnect();
    carol.disconnect();
}

void TestConferenceChannel::deniedCameraFailsBeforeContactingTheServer()
{
    // The server would accept a join, so the failure can come from the camera alone.
    ScriptedSignalServer server(QStringLiteral("normal"));
    webrtc::MediaDevices denied(webrtc::FakeMedia::Denied);
    MediasoupService service(server.config(), &denied);
    Heard heard;
    const auto outcome = test::runTask(service.connect(QStringLiteral("r1"), QStringLiteral("Ada"), heard.callbacks()));
    QVERIFY(outcome.value && *outcome.value);
    QVERIFY2(outcome.value->value().startsWith(QStringLiteral("Failed to get camera: Unable to getUserMedia: ")),
             qPrintable(outcome.value->value()));
    // Zero joins show that the camera is asked for before the room is.
    QCOMPARE(server.joins(), 0);
    QVERIFY(!service.isConnected());
}

} // namespace corvane

// The guiless main provides an event loop for timers and sockets without needing a display.
QTEST_GUILESS_MAIN(corvane::TestConferenceChannel)
#include "test_conference_channel.moc"
