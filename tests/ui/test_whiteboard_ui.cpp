// The shared whiteboard between two application windows in one room of the bundled
// server: each one's drawing shows on the other's board while it is drawn, a
// `corvane-cli join` latecomer gets the finished strokes and draws too, and clearing and
// closing reach everyone.
#include "app/meeting_screen.h"
#include "support/cli_peer.h"
#include "support/signal_server.h"
#include "support/ui_fixtures.h"
#include "support/ui_window.h"

#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace corvane {

using namespace std::chrono_literals;

namespace {

constexpr int eventLimitMs = 60000;

// A green wave across the right half of the board, in board fractions.
QJsonObject peerStroke(int pointTotal)
{
    QJsonArray points;
    for (int i = 0; i < pointTotal; ++i)
        points.append(QJsonObject{{QStringLiteral("x"), 0.55 + 0.04 * i}, {QStringLiteral("y"), i % 2 ? 0.6 : 0.4}});
    return {{QStringLiteral("id"), QStringLiteral("1700000000000000-00000000000000bb")},
            {QStringLiteral("authorId"), QString()},
            {QStringLiteral("color"), qint64(0xFF059669)},
            {QStringLiteral("widthFactor"), 0.01},
            {QStringLiteral("points"), points}};
}

} // namespace

class TestWhiteboardUi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void drawingTogether();

private:
    // One user in a window of their own: the application and its meeting.
    struct User {
        std::unique_ptr<test::ApplicationUnderTest> app;
        QQuickWindow *window = nullptr;
        MeetingScreenState *meeting = nullptr;
        WhiteboardCanvasController *board() const { return meeting->whiteboardController(); }
        QQuickItem *item(const QString &objectName) const { return test::visibleItemNamed(window, objectName); }
    };

    void join(User &user, const QString &roomId, const QString &name);
    // The finished strokes as drawn (ids, colours, points): who drew a stroke is known
    // only to those who received it.
    static QList<QJsonObject> drawing(const User &user);
    // Drags across the user's board; `whileDrawing` runs before the button goes up.
    void drag(User &user, QPoint from, QPoint step, int steps, const std::function<void()> &whileDrawing);

    User _ada;
    User _bea;
};

void TestWhiteboardUi::initTestCase()
{
    for (User *user : {&_ada, &_bea}) {
        user->app = std::make_unique<test::ApplicationUnderTest>();
        user->app->showMainWindow(QSize(1280, 820));
        user->window = user->app->mainWindow();
    }
}

void TestWhiteboardUi::cleanupTestCase()
{
    for (User *user : {&_ada, &_bea})
        *user = User();
}

void TestWhiteboardUi::join(User &user, const QString &roomId, const QString &name)
{
    user.app->root().myApp.openMeeting(roomId, name, user.app->root().services.create());
    QTRY_VERIFY(user.meeting = user.window->findChild<MeetingScreenState *>());
    test::waitForSettledPage(user.window);
}

QList<QJsonObject> TestWhiteboardUi::drawing(const User &user)
{
    QList<QJsonObject> strokes;
    for (const WhiteboardStroke &stroke : user.board()->committedStrokes()) {
        QJsonObject drawn = stroke.toMap();
        drawn.remove(QStringLiteral("authorId"));
        strokes.append(drawn);
    }
    return strokes;
}

void TestWhiteboardUi::drag(User &user, QPoint from, QPoint step, int steps, const std::function<void()> &whileDrawing)
{
    QQuickItem *surface = user.item(QStringLiteral("whiteboardSurface"));
    QVERIFY(surface);
    const QPoint start = surface->mapToScene(from).toPoint();
    QTest::mousePress(user.window, Qt::LeftButton, {}, start);
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(user.window, start + step * i + QPoint(0, (i % 2) * 40));
    whileDrawing();
    QTest::mouseRelease(user.window, Qt::LeftButton, {}, start + step * steps);
}

void TestWhiteboardUi::drawingTogether()
{
    const QString roomId = test::createRoom();
    QVERIFY(!roomId.isEmpty());
    join(_ada, roomId, QStringLiteral("Ada Lovelace"));
    join(_bea, roomId, QStringLiteral("Bea Kim"));
    QTRY_COMPARE_WITH_TIMEOUT(_ada.meeting->participants()->count(), 2, eventLimitMs);

    // Opened from Ada's control bar: for everyone, once the server says so.
    QTRY_VERIFY(_ada.item(QStringLiteral("controlTile_whiteboard")));
    test::clickCentre(_ada.item(QStringLiteral("controlTile_whiteboard")));
    QTRY_COMPARE_WITH_TIMEOUT(_ada.meeting->stage(), MeetingStage::Whiteboard, eventLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(_bea.meeting->stage(), MeetingStage::Whiteboard, eventLimitMs);

    // Each one's drag shows on the other's board while it is drawn, then finished.
    drag(_ada, QPoint(120, 160), QPoint(16, 0), 24, [this] {
        QTRY_COMPARE_WITH_TIMEOUT(_bea.board()->remoteActiveStrokes().size(), 1, eventLimitMs);
    });
    QTRY_COMPARE_WITH_TIMEOUT(_bea.board()->committedStrokes().size(), 1, eventLimitMs);
    QVERIFY(_bea.board()->remoteActiveStrokes().isEmpty());
    QCOMPARE(drawing(_bea), drawing(_ada));
    QVERIFY(_ada.board()->committedStrokes().first().points().size() >= 10);
    _bea.meeting->_selectWhiteboardColor(QColor::fromRgba(0xFFDC2626));
    drag(_bea, QPoint(160, 380), QPoint(20, -6), 20, [this] {
        QTRY_COMPARE_WITH_TIMEOUT(_ada.board()->remoteActiveStrokes().size(), 1, eventLimitMs);
    });
    QTRY_COMPARE_WITH_TIMEOUT(_ada.board()->committedStrokes().size(), 2, eventLimitMs);
    QCOMPARE(drawing(_ada), drawing(_bea));
    test::saveScreenshot(_ada.window, QStringLiteral("whiteboard-ada"), 300ms);
    test::saveScreenshot(_bea.window, QStringLiteral("whiteboard-bea"), 300ms);

    // Someone who comes later gets the board as it is, and can draw on it too.
    test::CliPeer cem(QStringLiteral(CORVANE_CLI), roomId, QStringLiteral("Cem Aydin"),
                      {QStringLiteral("--fake-media"), QStringLiteral("--send-only")});
    const QJsonObject snapshot = cem.waitFor(QStringLiteral("whiteboardSnapshot")).value(QStringLiteral("snapshot")).toObject();
    QCOMPARE(snapshot.value(QStringLiteral("isOpen")), QJsonValue(true));
    QCOMPARE(snapshot.value(QStringLiteral("strokes")).toArray().size(), 2);
    cem.send({{QStringLiteral("cmd"), QStringLiteral("stroke")}, {QStringLiteral("stroke"), peerStroke(9)},
              {QStringLiteral("isFinal"), true}});
    QTRY_COMPARE_WITH_TIMEOUT(_ada.board()->committedStrokes().size(), 3, eventLimitMs);

    // Clearing from Ada's toolbar empties every board.
    test::clickCentre(_ada.item(QStringLiteral("whiteboardClearButton")));
    QVERIFY(!cem.waitFor(QStringLiteral("whiteboardCleared")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(_bea.board()->committedStrokes().isEmpty(), eventLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(_ada.board()->committedStrokes().isEmpty(), eventLimitMs);

    // Bea closes it: everyone's stage goes back to the participants.
    test::clickCentre(_bea.item(QStringLiteral("whiteboardCloseButton")));
    QTRY_COMPARE_WITH_TIMEOUT(_ada.meeting->stage(), MeetingStage::Grid, eventLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(_bea.meeting->stage(), MeetingStage::Grid, eventLimitMs);
    QVERIFY(!_ada.item(QStringLiteral("whiteboardStage")));
}

} // namespace corvane

QTEST_MAIN(corvane::TestWhiteboardUi)
#include "test_whiteboard_ui.moc"
