/*
 * Turns route names and typed arguments into pages through MyApp::_generateRoute and compares
 * screen, room id and arguments with the expected ones. A second table checks
 * MyApp::initialRouteFor, whose result for a start URL is the kind of name the first function
 * takes. Both are called without a MyApp instance, so the tests share no state.
 */
#include "app/app.h"

#include <QTest>

namespace corvane {

class TestRoutes : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: resolution_data() fills the table, then resolution() runs once
    // per row.
    void resolution_data();
    void resolution();
    void meetingArgumentsWinOverTheName();
    void preJoinArgumentsCarryTheRoom();
    void initialRoute_data();
    void initialRoute();
};

using Screen = MyApp::Screen;

void TestRoutes::resolution_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("screen");
    QTest::addColumn<QString>("roomId");

    QTest::newRow("root") << "/" << int(Screen::CreateRoom) << "";
    QTest::newRow("empty") << "" << int(Screen::CreateRoom) << "";
    QTest::newRow("room") << "/room/abc" << int(Screen::PreJoin) << "abc";
    QTest::newRow("room without leading slash") << "room/abc" << int(Screen::PreJoin) << "abc";
    QTest::newRow("percent-escaped id") << "/room/a%20b" << int(Screen::PreJoin) << "a b";
    // Segments are split before they are decoded: this name has two, and %2F becomes a slash
    // afterwards. Decoding first would give three, which end at CreateRoom like "/room/abc/def"
    // below.
    QTest::newRow("escaped slash stays in the id") << "/room/a%2Fb" << int(Screen::PreJoin) << "a/b";
    QTest::newRow("query ignored") << "/room/abc?x=1" << int(Screen::PreJoin) << "abc";
    QTest::newRow("fragment ignored") << "/room/abc#top" << int(Screen::PreJoin) << "abc";
    QTest::newRow("meeting without arguments") << "/meeting/abc" << int(Screen::PreJoin) << "abc";
    QTest::newRow("trailing slash") << "/room/abc/" << int(Screen::CreateRoom) << "";
    QTest::newRow("no id") << "/room" << int(Screen::CreateRoom) << "";
    QTest::newRow("too many segments") << "/room/abc/def" << int(Screen::CreateRoom) << "";
    QTest::newRow("upper case") << "/ROOM/abc" << int(Screen::CreateRoom) << "";
    QTest::newRow("unknown") << "/settings/abc" << int(Screen::CreateRoom) << "";
    // The route initialRouteFor() gives for a desktop start directory, see initialRoute_data().
    QTest::newRow("desktop working directory") << "/home/user/" << int(Screen::CreateRoom) << "";
}

void TestRoutes::resolution()
{
    QFETCH(QString, name);
    QFETCH(int, screen);
    QFETCH(QString, roomId);
    // std::monostate stands for a route opened without arguments, so the page depends on the name
    // alone.
    const MyApp::Page page = MyApp::_generateRoute(name, std::monostate{});
    QCOMPARE(int(page.screen), screen);
    QCOMPARE(page.roomId, roomId);
    QVERIFY(!page.initialRoom);
}

void TestRoutes::meetingArgumentsWinOverTheName()
{
    // Has to outlive the pages, as page.service is compared with its address.
    MediasoupService service(SignalServerConfig{});
    const MyApp::Page page =
        MyApp::_generateRoute(QStringLiteral("/meeting/abc"), MyApp::MeetingScreenArgs{"xyz", "Ada", &service});
    QCOMPARE(int(page.screen), int(Screen::Meeting));
    QCOMPARE(page.roomId, QStringLiteral("xyz"));
    QCOMPARE(page.participantName, QStringLiteral("Ada"));
    QCOMPARE(page.service.data(), &service);

    // Meeting arguments on any other route are not a way into a meeting.
    const MyApp::Page room =
        MyApp::_generateRoute(QStringLiteral("/room/abc"), MyApp::MeetingScreenArgs{"xyz", "Ada", &service});
    QCOMPARE(int(room.screen), int(Screen::PreJoin));
    QCOMPARE(room.roomId, QStringLiteral("abc"));
}

void TestRoutes::preJoinArgumentsCarryTheRoom()
{
    const MeetingRoom room(QStringLiteral("abc"), QDateTime::fromMSecsSinceEpoch(1), QDateTime::fromMSecsSinceEpoch(2));
    // Both names must hand the room on; for "/" the same arguments are dropped.
    for (const QString &name : {QStringLiteral("/room/abc"), QStringLiteral("/meeting/abc")}) {
        const MyApp::Page page = MyApp::_generateRoute(name, MyApp::PreJoinScreenArgs{room});
        QCOMPARE(int(page.screen), int(Screen::PreJoin));
        QCOMPARE(page.initialRoom, std::optional<MeetingRoom>(room));
    }
    QVERIFY(!MyApp::_generateRoute(QStringLiteral("/"), MyApp::PreJoinScreenArgs{room}).initialRoom);
}

void TestRoutes::initialRoute_data()
{
    QTest::addColumn<QUrl>("startLocation");
    QTest::addColumn<QString>("route");

    QTest::newRow("desktop directory") << QUrl::fromLocalFile("/home/user/") << "/home/user/";
    // A fragment that starts with a slash wins over the path "/app/"; without the slash, as in the
    // next row, the path is the route.
    QTest::newRow("link fragment") << QUrl("https://meet.example/app/#/room/abc") << "/room/abc";
    QTest::newRow("fragment without slash") << QUrl("https://meet.example/app#top") << "/app";
    QTest::newRow("bare origin") << QUrl("https://meet.example") << "/";
}

void TestRoutes::initialRoute()
{
    QFETCH(QUrl, startLocation);
    QFETCH(QString, route);
    QCOMPARE(MyApp::initialRouteFor(startLocation), route);
}

} // namespace corvane

// The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(corvane::TestRoutes)
#include "test_routes.moc"
