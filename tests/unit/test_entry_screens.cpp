/*
 * Checks how version text, room links and typed room input are formed, and how the create-room
 * screen behaves against a scripted HTTP server on this machine. The table-driven tests take rows
 * from the function of the same name ending in _data and need no server. The others set the
 * server's answer, start a creation and follow the screen through its change signals. A creation
 * is asynchronous, so the event loop has to run before its result can be seen. The last screen
 * test deletes a screen while its request is still open.
 */
#include "platform/async/package_info.h"
#include "presentation/common/app_version.h"
#include "platform/webrtc/media_devices.h"
#include "presentation/meeting/create_room_screen.h"
#include "support/scripted_http_server.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

namespace corvane {

using test::ScriptedHttpServer;

namespace {

// Milliseconds, and only an upper bound: a wait returns as soon as its signal arrives, so a large
// value costs time only when a test fails.
constexpr int generousWait = 30000;

QByteArray roomAnswer(const char *roomId)
{
    // The id goes into the JSON unescaped, so it must hold no quote or backslash. The expiry is
    // 86400000 ms, one day, after the creation time.
    return ScriptedHttpServer::answer(
        200, QByteArray(R"({"roomId":")") + roomId + R"(","createdAt":1700000000000,"expiresAt":1700086400000})");
}

// A create-room screen wired to a scripted server.
struct CreateRoomFixture {
    // The order of these members matters. The services are built from the server's origin and the
    // devices, and destruction runs in reverse, so the screen goes before the services whose
    // address it holds.
    ScriptedHttpServer server;
    webrtc::MediaDevices mediaDevices{webrtc::FakeMedia::Working};
    MediasoupServiceFactory services{SignalServerConfig{QUrl(server.origin()), {}}, mediaDevices};
    CreateRoomScreenState state;

    CreateRoomFixture()
    {
        state.setServices(&services);
        // The path has no trailing slash, so the links expected below also show that one is added:
        // /app becomes /app/#/room/r1.
        state.setStartLocation(QUrl(QStringLiteral("https://meet.example/app")));
    }

    // Starts a creation and waits until it has ended, one way or the other.
    [[nodiscard]] bool create()
    {
        // createRoom() must already report a running creation when it returns; the wait then
        // catches the change that ends it. True means only that the creation ended, so callers
        // look at errorText() or room() to learn how.
        QSignalSpy creatingChanged(&state, &CreateRoomScreenState::creatingChanged);
        state.createRoom();
        return state.creating() && creatingChanged.wait(generousWait) && !state.creating();
    }
};

} // namespace

class TestEntryScreens : public QObject {
    Q_OBJECT

private slots:
    void formatVersion_data();
    void formatVersion();
    void fromProductVersion_data();
    void fromProductVersion();
    void footerShowsTheProductVersion();

    void buildRoomLink_data();
    void buildRoomLink();
    void roomInput_data();
    void roomInput();

    void createRoomSucceedsThenAFailureKeepsTheRoom();
    void createRoomRefusesASecondRequestWhileOneRuns();
    void screenClosedDuringARequest();
    void copyRoomLink();
};

void TestEntryScreens::formatVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("buildNumber");
    QTest::addColumn<QString>("text");

    QTest::newRow("version and build") << "1.0.37" << "37" << "1.0.37+37";
    QTest::newRow("no build") << "2.1.0" << "" << "2.1.0";
    // A build of blanks counts as none, so no plus sign is left dangling after the version.
    QTest::newRow("blank build") << "2.1.0" << "  " << "2.1.0";
    // Both parts are trimmed first. The version then ends in +5 already, so the build is not
    // appended again as 2.1.0+5+5.
    QTest::newRow("build already in the version") << " 2.1.0+5 " << "5" << "2.1.0+5";
    QTest::newRow("build with spaces") << "2.1.0" << " 7 " << "2.1.0+7";
}

void TestEntryScreens::formatVersion()
{
    QFETCH(QString, version);
    QFETCH(QString, buildNumber);
    QFETCH(QString, text);
    QCOMPARE(AppVersion::formatVersion(PackageInfo{version, buildNumber}), text);
}

void TestEntryScreens::fromProductVersion_data()
{
    QTest::addColumn<QString>("productVersion");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("buildNumber");
    QTest::addColumn<QString>("text");

    QTest::newRow("with build") << "1.0.37+37" << "1.0.37" << "37" << "1.0.37+37";
    QTest::newRow("without build") << "2.1.0" << "2.1.0" << "" << "2.1.0";
    // Parsing and formatting are checked as a pair: the lone plus gives an empty build, which
    // formatting then leaves out, so 2.1.0+ comes back as 2.1.0.
    QTest::newRow("empty build") << "2.1.0+" << "2.1.0" << "" << "2.1.0";
}

void TestEntryScreens::fromProductVersion()
{
    QFETCH(QString, productVersion);
    QFETCH(QString, version);
    QFETCH(QString, buildNumber);
    QFETCH(QString, text);
    const PackageInfo info = PackageInfo::fromProductVersion(productVersion);
    QCOMPARE(info.version, version);
    QCOMPARE(info.buildNumber, buildNumber);
    QCOMPARE(AppVersion::formatVersion(info), text);
}

void TestEntryScreens::footerShowsTheProductVersion()
{
    QFile versionFile(QStringLiteral(CORVANE_VERSION_FILE));
    QVERIFY(versionFile.open(QIODevice::ReadOnly));
    // Only the first line counts, and readLine() keeps its line break, which would spoil the
    // comparison without the trim.
    const QString productVersion = QString::fromUtf8(versionFile.readLine()).trimmed();

    AppVersion footer;
    QSignalSpy textChanged(&footer, &AppVersion::textChanged);
    // The answer may come during this call or later. The wait is made only while nothing has been
    // signalled, because it would not notice an earlier signal and would run to its limit.
    footer.request();
    if (textChanged.isEmpty())
        QVERIFY(textChanged.wait(generousWait));
    QCOMPARE(footer.text(), productVersion);

    // Later footers reuse the first answer.
    footer.request();
    // Gives a second, late answer the chance to arrive, so that the count below would show it.
    QCoreApplication::processEvents();
    QCOMPARE(textChanged.size(), 1);
}

void TestEntryScreens::buildRoomLink_data()
{
    QTest::addColumn<QUrl>("startLocation");
    QTest::addColumn<QString>("link");

    // A file path means nothing to another user, so a local start location gives the fragment
    // alone, just as no location does.
    QTest::newRow("desktop file location") << QUrl::fromLocalFile("/home/user/") << "#/room/r1";
    QTest::newRow("no start location") << QUrl() << "#/room/r1";
    QTest::newRow("page without slash") << QUrl("https://h/app") << "https://h/app/#/room/r1";
    QTest::newRow("page with slash") << QUrl("https://h/app/") << "https://h/app/#/room/r1";
    QTest::newRow("bare origin") << QUrl("https://h") << "https://h/#/room/r1";
    QTest::newRow("port kept") << QUrl("http://localhost:8080/app") << "http://localhost:8080/app/#/room/r1";
    QTest::newRow("query and fragment dropped") << QUrl("https://h/app/?x=1#/room/old") << "https://h/app/#/room/r1";
}

void TestEntryScreens::buildRoomLink()
{
    QFETCH(QUrl, startLocation);
    QFETCH(QString, link);
    QCOMPARE(CreateRoomScreenState::buildRoomLink(startLocation, QStringLiteral("r1")), link);
}

void TestEntryScreens::roomInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("roomId"); // empty: the input names no room
    QTest::addColumn<QString>("route");

    QTest::newRow("bare id") << "abc" << "abc" << "/room/abc";
    QTest::newRow("padded id") << "  abc \n" << "abc" << "/room/abc";
    QTest::newRow("full link") << "https://x/app/#/room/abc" << "abc" << "/room/abc";
    QTest::newRow("fragment only") << "#/room/abc" << "abc" << "/room/abc";
    QTest::newRow("padded link") << " https://x/app/#/room/abc " << "abc" << "/room/abc";
    QTest::newRow("escaped link") << "https://x/#/room/ab%2Dc" << "ab-c" << "/room/ab-c";
    // The id itself stays readable while the route carries its UTF-8 bytes percent-encoded: U+00E9
    // becomes %C3%A9.
    QTest::newRow("non-ASCII id escaped in the route")
        << QString::fromUtf8("caf\u00E9") << QString::fromUtf8("caf\u00E9") << "/room/caf%C3%A9";
    // The id is judged after decoding. This one turns into "a b", which is refused like the same
    // text typed bare.
    QTest::newRow("link with an escaped space") << "https://x/#/room/a%20b" << "" << "";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("blank") << "   " << "" << "";
    QTest::newRow("slash") << "a/b" << "" << "";
    QTest::newRow("space") << "a b" << "" << "";
    QTest::newRow("marker alone") << "#/room/" << "" << "";
    QTest::newRow("link with two segments") << "#/room/a/b" << "" << "";
    QTest::newRow("link with a query") << "#/room/abc?x=1" << "" << "";
}

void TestEntryScreens::roomInput()
{
    QFETCH(QString, input);
    QFETCH(QString, roomId);
    QFETCH(QString, route);
    const std::optional<QString> id = CreateRoomScreenState::roomIdFromInput(input);
    QCOMPARE(id.value_or(QString()), roomId);
    // value_or() alone cannot tell a missing id from an empty one; input that names no room must
    // give no value at all.
    QCOMPARE(id.has_value(), !roomId.isEmpty());
    QCOMPARE(CreateRoomScreenState().routeForRoomInput(input), route);
}

void TestEntryScreens::createRoomSucceedsThenAFailureKeepsTheRoom()
{
    CreateRoomFixture fixture;
    CreateRoomScreenState &state = fixture.state;
    QSignalSpy creatingChanged(&state, &CreateRoomScreenState::creatingChanged);
    QSignalSpy roomChanged(&state, &CreateRoomScreenState::roomChanged);

    fixture.server.answerWith(roomAnswer("r1"));
    QVERIFY(fixture.create());
    // One change when the creation starts and one when it ends.
    QCOMPARE(creatingChanged.size(), 2);
    QCOMPARE(roomChanged.size(), 1);
    QVERIFY(state.hasRoom());
    QCOMPARE(state.room().roomId(), QStringLiteral("r1"));
    QCOMPARE(state.room().expiresAt().toMSecsSinceEpoch(), qint64(1700086400000));
    QCOMPARE(state.roomLink(), QStringLiteral("https://meet.example/app/#/room/r1"));
    QCOMPARE(state.errorText(), QString());

    fixture.server.answerWith(ScriptedHttpServer::answer(503, R"({"error":"Room service is down."})"));
    QVERIFY(fixture.create());
    // The text comes from the error field of the 503 answer's body. The room made before stays,
    // and roomChanged is not emitted for a failure.
    QCOMPARE(state.errorText(), QStringLiteral("Room service is down."));
    QCOMPARE(state.room().roomId(), QStringLiteral("r1"));
    QCOMPARE(roomChanged.size(), 1);

    // A new attempt starts without the old failure.
    fixture.server.answerWith(roomAnswer("r2"));
    // Called directly instead of through create(), because the cleared error has to be seen while
    // the request is still running.
    state.createRoom();
    QCOMPARE(state.errorText(), QString());
    QVERIFY(creatingChanged.wait(generousWait));
    QCOMPARE(state.room().roomId(), QStringLiteral("r2"));

    // Failures that are not the service's own keep their kind.
    fixture.server.answerWith(ScriptedHttpServer::answer(200, "[]"));
    QVERIFY(fixture.create());
    QVERIFY2(state.errorText().startsWith(QLatin1String("Type error: ")), qPrintable(state.errorText()));
}

void TestEntryScreens::createRoomRefusesASecondRequestWhileOneRuns()
{
    CreateRoomFixture fixture;
    fixture.server.answerWith(roomAnswer("r1"));
    fixture.state.createRoom();
    // The createRoom() inside create() finds the first request still running and starts nothing.
    // What create() waits for is the end of that first request, so the server sees a single
    // request line.
    QVERIFY(fixture.create());
    QCOMPARE(fixture.server.requestLines().size(), 1);

    // Without services a creation does not even start.
    CreateRoomScreenState unwired;
    unwired.createRoom();
    QVERIFY(!unwired.creating());
}

void TestEntryScreens::screenClosedDuringARequest()
{
    ScriptedHttpServer silent;
    webrtc::MediaDevices mediaDevices(webrtc::FakeMedia::Working);
    // A request limit shorter than the app's 10 s, which the test would otherwise wait out.
    MediasoupServiceFactory services(
        SignalServerConfig(QUrl(silent.origin()), {}, SignalTimeLimits{.roomRequest = std::chrono::seconds(1)}), mediaDevices);
    // Shares the services but starts nothing itself, so any change in it could come only from the
    // deleted screen's request.
    CreateRoomScreenState sibling;
    sibling.setServices(&services);

    auto *state = new CreateRoomScreenState;
    state->setServices(&services);
    state->createRoom();
    // The server announces a connection from the event loop, which runs only in the wait below, so
    // a spy made after createRoom() still catches it.
    QSignalSpy connected(&silent, &QTcpServer::newConnection);
    QVERIFY(connected.wait(generousWait));
    // QTcpServer makes itself the parent of the sockets it accepts, which is how this one can be
    // found.
    QTcpSocket *serverSide = silent.findChild<QTcpSocket *>();
    QVERIFY(serverSide);
    QSignalSpy clientGone(serverSide, &QTcpSocket::disconnected);
    delete state;

    // The client gives up at its limit; its coroutine then resumes with the screen gone.
    QVERIFY(clientGone.wait(generousWait));
    // Lets whatever the disconnect left queued run before the sibling is checked.
    QCoreApplication::processEvents();
    QVERIFY(!sibling.creating());
    QVERIFY(!sibling.hasRoom());
    QCOMPARE(sibling.errorText(), QString());
}

void TestEntryScreens::copyRoomLink()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A known text, so that a copy without a room can be seen to leave the clipboard alone.
    clipboard->setText(QStringLiteral("before"));

    CreateRoomFixture fixture;
    QSignalSpy linkCopied(&fixture.state, &CreateRoomScreenState::linkCopied);
    fixture.state.copyRoomLink();
    QCOMPARE(linkCopied.size(), 0);
    QCOMPARE(clipboard->text(), QStringLiteral("before"));

    fixture.server.answerWith(roomAnswer("r1"));
    QVERIFY(fixture.create());
    fixture.state.copyRoomLink();
    QCOMPARE(linkCopied.size(), 1);
    QCOMPARE(clipboard->text(), QStringLiteral("https://meet.example/app/#/room/r1"));

    // The link follows the start location.
    QSignalSpy roomChanged(&fixture.state, &CreateRoomScreenState::roomChanged);
    // No new room is created here; roomChanged is emitted because the link derived from the room
    // has changed.
    fixture.state.setStartLocation(QUrl::fromLocalFile(QStringLiteral("/opt/corvane/")));
    QCOMPARE(roomChanged.size(), 1);
    QCOMPARE(fixture.state.roomLink(), QStringLiteral("#/room/r1"));
    fixture.state.copyRoomLink();
    QCOMPARE(linkCopied.size(), 2);
    QCOMPARE(clipboard->text(), QStringLiteral("#/room/r1"));
}

} // namespace corvane

// The clipboard belongs to QGuiApplication, so this test cannot run with the guiless main.
QTEST_MAIN(corvane::TestEntryScreens)
#include "test_entry_screens.moc"
