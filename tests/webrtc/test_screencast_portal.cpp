// Wayland screen capture through the desktop portal's ScreenCast flow, against a
// scripted portal on a private bus: the PipeWire descriptor and node handed over, the
// errors a refusal or a broken portal give, and the session's life tied to the track.
// No PipeWire runs here, so the capture itself starts from a test pattern.

#include "media_fixtures.h"
#include "scripted_portal.h"

#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/screencast_portal.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QtTest>

#include <sys/stat.h>

// Lets Answer travel in the columns of the data tables, from addColumn to QFETCH. The macro
// specialises a Qt template, so it stands at global scope, ahead of the first use.
Q_DECLARE_METATYPE(corvane::test::ScriptedPortal::Answer)

namespace corvane {

using namespace webrtc;
using Answer = test::ScriptedPortal::Answer;

namespace {

const QString cancelled = QStringLiteral("NotAllowedError: Permission denied");
// Also works as a switch: failuresHaveWebNames takes the portal off the bus for a row that expects
// this text.
const QString noPortal = QStringLiteral(
    "NotSupportedError: Screen capture on Wayland needs the desktop portal (xdg-desktop-portal), which is not running");
const QString noScreenCast = QStringLiteral("NotSupportedError: The desktop portal offers no screen capture");
// Expected both for an empty list of streams and for one whose entries have an unexpected shape.
const QString noStream = QStringLiteral("NotReadableError: The desktop portal gave no stream to capture");

// A descriptor sent over D-Bus gets a new number on arrival, so the file behind it is compared by
// device and inode. A descriptor or path that cannot be read gives false.
bool sameFile(int fd, const QString &path)
{
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && stat(QFile::encodeName(path).constData(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

// One private bus serves the whole run, while each test gets its own scripted portal and client
// connection, so recorded calls and sessions start empty. The tests script an answer first, then
// open a session and compare what the portal recorded.
class TestScreenCastPortal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void handsOverThePickedStream_data();
    void handsOverThePickedStream();
    void failuresHaveWebNames_data();
    void failuresHaveWebNames();
    void needsASessionBus();
    void sessionLivesAsLongAsTheTrack_data();
    void sessionLivesAsLongAsTheTrack();
    void getDisplayMediaAsksThePortalOnWayland_data();
    void getDisplayMediaAsksThePortalOnWayland();

private:
    std::shared_ptr<ScreenCastSession> open(QString *failure);
    // A question to the portal on the client's connection, answered: what the client
    // sent before has reached the portal.
    void roundTripOnTheClientsConnection();

    std::unique_ptr<test::PrivateBus> _bus;
    // Declared after the bus, so it is destroyed before the bus it runs on. Tests that need a
    // missing portal reset it early, hence the null check in failuresHaveWebNames.
    std::unique_ptr<test::ScriptedPortal> _portal;
    QString _clientName;
    int _clients = 0;
};

void TestScreenCastPortal::initTestCase()
{
    QVERIFY2(initialize().ok(), qPrintable(initialize().problem));
    _bus = std::make_unique<test::PrivateBus>();
    // Skipping here skips every test of the class, since each one needs the bus.
    if (_bus->address().isEmpty())
        QSKIP("needs dbus-daemon");
    // MediaDevices asks the session bus: this one, from its first use on.
    qputenv("DBUS_SESSION_BUS_ADDRESS", _bus->address().toUtf8());
}

void TestScreenCastPortal::init()
{
    _portal = std::make_unique<test::ScriptedPortal>(*_bus);
    QVERIFY(_portal->isRunning());
    // QDBusConnection looks connections up by name, so a fresh name (client-1, client-2 and so on)
    // keeps a test from picking up the connection of the one before.
    _clientName = QStringLiteral("client-%1").arg(++_clients);
}

void TestScreenCastPortal::cleanup()
{
    QDBusConnection::disconnectFromBus(_clientName);
    _portal.reset();
}

// Runs the opening to its end and returns the session, or null with the reason in `failure`. A
// timeout gets its own text, so it cannot pass for an error the portal gave.
std::shared_ptr<ScreenCastSession> TestScreenCastPortal::open(QString *failure)
{
    const auto outcome = test::runTask(openScreenCast(_bus->connect(_clientName)), std::chrono::seconds(10));
    *failure = outcome.timedOut ? QStringLiteral("timed out") : outcome.failure;
    return outcome.value ? *outcome.value : nullptr;
}

// D-Bus keeps the order of messages between one sender and one receiver, so once this answer is
// in, a Close sent earlier has been recorded. That gives a check for "no session closed" its
// meaning.
void TestScreenCastPortal::roundTripOnTheClientsConnection()
{
    QDBusMessage question = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                           QStringLiteral("/org/freedesktop/portal/desktop"),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("GetAll"));
    question << QStringLiteral("org.freedesktop.portal.ScreenCast");
    // Looks up the connection that open() made under this name. A connection of its own would have
    // no order relative to the messages sent there.
    const QDBusPendingCall answer = QDBusConnection(_clientName).asyncCall(question);
    QTRY_VERIFY(answer.isFinished());
    QVERIFY2(!answer.isError(), qPrintable(answer.error().message()));
}

void TestScreenCastPortal::handsOverThePickedStream_data()
{
    QTest::addColumn<Answer>("answers");
    QTest::newRow("answers after replying") << Answer::Success;
    // The answer may overtake the reply that names its Request object.
    QTest::newRow("answers before replying") << Answer::EarlyAnswer;
}

void TestScreenCastPortal::handsOverThePickedStream()
{
    QFETCH(Answer, answers);
    // The three steps share one answer mode, so each of them is tried with the answer before and
    // after the reply.
    for (const char *method : {"CreateSession", "SelectSources", "Start"})
        _portal->answer(QLatin1String(method), answers);

    QString failure;
    std::shared_ptr<ScreenCastSession> session = open(&failure);
    QVERIFY2(session, qPrintable(failure));
    // Compares the whole list, so a repeated, extra or reordered call fails as well.
    QCOMPARE(_portal->calls(), QStringList({QStringLiteral("CreateSession"), QStringLiteral("SelectSources"),
                                            QStringLiteral("Start"), QStringLiteral("OpenPipeWireRemote")}));
    const QVariantMap selection = _portal->optionsOf(QStringLiteral("SelectSources"));
    QCOMPARE(selection.value(QStringLiteral("types")).toUInt(), 3u); // a monitor or a window
    QCOMPARE(selection.value(QStringLiteral("multiple")).toBool(), false);
    QCOMPARE(selection.value(QStringLiteral("cursor_mode")).toUInt(), 2u); // drawn into the picture

    QCOMPARE(session->handle(), _portal->sessions().value(0));
    QCOMPARE(session->nodeId(), 42u);
    QCOMPARE(session->size(), QSize(1920, 1080));
    QCOMPARE(session->displaySurface(), QStringLiteral("monitor"));
    QVERIFY(sameFile(session->pipeWireFd(), _portal->pipeWireFile()));

    // The descriptor's number differs from run to run and is filled in from the session; 42 is the
    // node id the scripted portal gave.
    const CaptureSource source = screenCastSource(session);
    QCOMPARE(source.description, QStringLiteral("pipewiresrc fd=%1 path=42 keepalive-time=1000 do-timestamp=true")
                                     .arg(session->pipeWireFd()));
    QCOMPARE(source.settings.value(QLatin1String("displaySurface")).toString(), QStringLiteral("monitor"));
    // The lease keeps the session alive for as long as the source is held.
    // sessionLivesAsLongAsTheTrack relies on this.
    QCOMPARE(source.lease, session);
}

void TestScreenCastPortal::failuresHaveWebNames_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<Answer>("answer");
    // A set of bits as the portal defines them: 1 monitor, 2 window, 4 virtual. So 3 offers both
    // usable kinds and 4 neither.
    QTest::addColumn<uint>("sourceTypes"); // what the portal offers
    QTest::addColumn<QString>("text");
    // Whether a session was open and had to be closed again.
    QTest::addColumn<bool>("closes");

    // CreateSession itself failed, so there is no session to close. From SelectSources on one
    // exists, and a failure has to close it.
    QTest::newRow("session refused") << "CreateSession" << Answer::Fail << 3u
                                     << "AbortError: The desktop portal ended screen capture during CreateSession" << false;
    QTest::newRow("cancelled choosing the kind") << "SelectSources" << Answer::Cancel << 3u << cancelled << true;
    QTest::newRow("cancelled in the picker") << "Start" << Answer::Cancel << 3u << cancelled << true;
    // A failure differs from the user's cancel one row up: it becomes an AbortError that names the
    // step, not a NotAllowedError.
    QTest::newRow("picker failed") << "Start" << Answer::Fail << 3u
                                   << "AbortError: The desktop portal ended screen capture during Start" << true;
    QTest::newRow("nothing picked") << "Start" << Answer::NoStreams << 3u << noStream << true;
    QTest::newRow("streams of another shape") << "Start" << Answer::MalformedStreams << 3u << noStream << true;
    // Gone without a word: nobody is left to close the session with.
    QTest::newRow("portal gone during the picker") << "Start" << Answer::Vanish << 3u
                                                   << "AbortError: The desktop portal went away during Start" << false;
    // The D-Bus error's name and message are part of the expected text, as it is compared whole.
    QTest::newRow("PipeWire refused") << "OpenPipeWireRemote" << Answer::Refuse << 3u
                                      << "NotReadableError: The desktop portal failed OpenPipeWireRemote"
                                         " (org.freedesktop.DBus.Error.AccessDenied: Refused by the script)"
                                      << true;
    // The portal's properties are asked for before a session is created, so a refusal here leaves
    // nothing to close.
    QTest::newRow("portal without ScreenCast") << "GetAll" << Answer::Refuse << 3u << noScreenCast << false;
    // Only virtual monitors, which getDisplayMedia does not offer.
    QTest::newRow("no monitor or window to offer") << "" << Answer::Success << 4u << noScreenCast << false;
    QTest::newRow("no portal") << "" << Answer::Success << 3u << noPortal << false;
}

void TestScreenCastPortal::failuresHaveWebNames()
{
    QFETCH(QString, method);
    QFETCH(Answer, answer);
    QFETCH(uint, sourceTypes);
    QFETCH(QString, text);
    QFETCH(bool, closes);
    _portal->answer(method, answer);
    _portal->setSourceTypes(sourceTypes);
    // Comes after the two calls above, which still need the portal object.
    if (text == noPortal)
        _portal.reset();

    QString failure;
    QVERIFY(!open(&failure));
    QCOMPARE(failure, text);
    if (_portal) {
        // The close reaches the portal on its own time, after open() has returned, so it is waited
        // for. The next line then checks that the closed session is the one that was created.
        QTRY_COMPARE(_portal->closedSessions().size(), closes ? 1 : 0);
        QCOMPARE(_portal->closedSessions(), closes ? _portal->sessions() : QStringList());
    }
}

void TestScreenCastPortal::needsASessionBus()
{
    // No socket exists at this path, which yields an unconnected QDBusConnection instead of an
    // exception. The opening must notice that before it asks for a portal.
    const QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), _clientName);
    const auto outcome = test::runTask(openScreenCast(nowhere), std::chrono::seconds(10));
    QCOMPARE(outcome.failure, QStringLiteral("NotSupportedError: Screen capture on Wayland needs a D-Bus session bus"));
}

void TestScreenCastPortal::sessionLivesAsLongAsTheTrack_data()
{
    QTest::addColumn<bool>("stoppedByTheDesktop");
    QTest::newRow("the app stops the track") << false;
    QTest::newRow("the desktop stops sharing") << true;
}

void TestScreenCastPortal::sessionLivesAsLongAsTheTrack()
{
    QFETCH(bool, stoppedByTheDesktop);
    QString failure;
    std::shared_ptr<ScreenCastSession> session = open(&failure);
    QVERIFY2(session, qPrintable(failure));
    const QString handle = session->handle();
    // The track holds the session the way a pipewiresrc source does, on a picture
    // that runs without PipeWire.
    CaptureSource source = test::testVideoSource(QStringLiteral("video/x-raw,width=320,height=240,framerate=30/1"));
    // Moved, not copied: a reference left in this test would keep the session open after the track
    // lets go of it.
    source.lease = std::move(session);
    std::shared_ptr<CapturedTrack> track = test::startTrack(std::move(source), &failure);
    QVERIFY2(track, qPrintable(failure));
    QSignalSpy ended(track.get(), &MediaStreamTrack::ended);

    if (stoppedByTheDesktop) {
        _portal->closeSession(handle);
        // The portal's closing arrives as a signal and ends the track from outside, so `ended`
        // fires exactly once.
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(track->isStopped());
        // Closed already: the portal is not asked again, not even when the track goes.
        track.reset();
        // Gives a Close that the dying track might have sent time to arrive, so the empty list
        // below proves that none was.
        roundTripOnTheClientsConnection();
        QCOMPARE(_portal->closedSessions(), QStringList());
    } else {
        // While the track still runs, the portal must not have been asked to close anything.
        roundTripOnTheClientsConnection();
        QCOMPARE(_portal->closedSessions(), QStringList());
        QCOMPARE(test::finish(track->stop()), QString());
        QTRY_COMPARE(_portal->closedSessions(), QStringList{handle});
        // `ended` reports an end that came from elsewhere; as on the web, the app's own stop()
        // does not raise it.
        QCOMPARE(ended.count(), 0);
    }
}

void TestScreenCastPortal::getDisplayMediaAsksThePortalOnWayland_data()
{
    QTest::addColumn<bool>("portalRuns");
    QTest::addColumn<QString>("text");
    QTest::newRow("cancelled in the picker") << true << "Unable to getDisplayMedia: " + cancelled;
    QTest::newRow("no portal") << false << "Unable to getDisplayMedia: " + noPortal;
}

void TestScreenCastPortal::getDisplayMediaAsksThePortalOnWayland()
{
    QFETCH(bool, portalRuns);
    QFETCH(QString, text);
    if (portalRuns)
        _portal->answer(QStringLiteral("Start"), Answer::Cancel);
    else
        _portal.reset();

    // Its presence selects the portal's way of capturing. No compositor of this name has to exist.
    qputenv("WAYLAND_DISPLAY", "wayland-corvane-test");
    MediaDevices devices(FakeMedia::Off);
    const auto outcome = test::runTask(devices.getDisplayMedia(test::json(R"({"audio": false, "video": true})")),
                                       std::chrono::seconds(10));
    // Unset before the first check, because a failing QVERIFY returns at once and would leave the
    // variable to later tests.
    qunsetenv("WAYLAND_DISPLAY");
    QVERIFY(!outcome.value);
    QCOMPARE(outcome.failure, text);
    // Index 2 is the third call, after CreateSession and SelectSources: the refusal came from the
    // picker, not from an earlier step.
    if (portalRuns)
        QCOMPARE(_portal->calls().value(2), QStringLiteral("Start"));
}

} // namespace corvane

// A core application is enough here: its event loop carries the D-Bus traffic and the waiting, and
// no window is opened.
QTEST_GUILESS_MAIN(corvane::TestScreenCastPortal)
#include "test_screencast_portal.moc"
