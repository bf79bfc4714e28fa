// The shared whiteboard in the real application window, with `corvane-cli join` peers in
// the same room of the bundled server: the app's drawing reaches a peer while it is
// drawn, a peer's strokes appear on the app's board, a latecomer gets the finished
// strokes, and clearing and closing travel both ways.
#include "app/meeting_screen.h"
#include "support/cli_peer.h"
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

std::unique_ptr<test::CliPeer> peer(const QString &roomId, const QString &name)
{
    return std::make_unique<test::CliPeer>(QStringLiteral(CORVANE_CLI), roomId, name,
                                           QStringList{QStringLiteral("--fake-media"), QStringLiteral("--send-only")});
}

QJsonObject strokeOf(const QJsonObject &event)
{
    return event.value(QStringLiteral("stroke")).toObject();
}

qsizetype pointCount(const QJsonObject &stroke)
{
    return stroke.value(QStringLiteral("points")).toArray().size();
}

// A red wave across the right half of the board, in board fractions.
QJsonObject peerStroke(int pointTotal)
{
    QJsonArray points;
    for (int i = 0; i < pointTotal; ++i)
        points.append(QJsonObject{{QStringLiteral("x"), 0.55 + 0.04 * i}, {QStringLiteral("y"), i % 2 ? 0.6 : 0.4}});
    return {{QStringLiteral("id"), QStringLiteral("1700000000000000-00000000000000bb")},
            {QStringLiteral("authorId"), QString()},
            {QStringLiteral("color"), qint64(0xFFDC2626)},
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
    QQuickItem *item(const QString &objectName) const { return test::visibleItemNamed(_window, objectName); }

    std::unique_ptr<test::ApplicationUnderTest> _app;
    QQuickWindow *_window = nullptr;
};

void TestWhiteboardUi::initTestCase()
{
    _app = std::make_unique<test::ApplicationUnderTest>();
    _app->showMainWindow(QSize(1280, 820));
    _window = _app->mainWindow();
}

void TestWhiteboardUi::cleanupTestCase()
{
    _window = nullptr;
    _app.reset();
}

void TestWhiteboardUi::drawingTogether()
{
    const QString roomId = test::createRoom(QStringLiteral(CORVANE_CLI));
    QVERIFY(!roomId.isEmpty());
    _app->root().myApp.openMeeting(roomId, QStringLiteral("Ada Lovelace"), _app->root().services.create());
    MeetingScreenState *meeting = nullptr;
    QTRY_VERIFY(meeting = _window->findChild<MeetingScreenState *>());
    WhiteboardCanvasController *board = meeting->whiteboardController();
    const std::unique_ptr<test::CliPeer> bea = peer(roomId, QStringLiteral("Bea Kim"));
    QVERIFY(!bea->waitFor(QStringLiteral("joined")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(meeting->participants()->count(), 2, eventLimitMs);

    // Opened from the control bar: for everyone, once the server says so.
    test::waitForSettledPage(_window);
    QTRY_VERIFY(item(QStringLiteral("controlTile_whiteboard")));
    test::clickCentre(item(QStringLiteral("controlTile_whiteboard")));
    QTRY_COMPARE_WITH_TIMEOUT(meeting->stage(), MeetingStage::Whiteboard, eventLimitMs);
    QCOMPARE(bea->waitFor(QStringLiteral("whiteboardStateChanged")).value(QStringLiteral("isOpen")), QJsonValue(true));

    // A drag draws: the peer sees the stroke while it grows, then the finished one.
    QQuickItem *surface = item(QStringLiteral("whiteboardSurface"));
    QVERIFY(surface);
    const QPoint start = surface->mapToScene(QPointF(120, 160)).toPoint();
    QTest::mousePress(_window, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 24; ++step) {
        QTest::mouseMove(_window, start + QPoint(step * 16, (step % 6) * 12));
        QTest::qWait(15);
    }
    const QJsonObject growing = bea->waitFor(QStringLiteral("whiteboardStrokeChanged"));
    QCOMPARE(growing.value(QStringLiteral("isFinal")), QJsonValue(false));
    QVERIFY(board->localActiveStroke().has_value());
    QTest::mouseRelease(_window, Qt::LeftButton, {}, start + QPoint(24 * 16, 0));
    QJsonObject finished;
    while (!(finished = bea->waitFor(QStringLiteral("whiteboardStrokeChanged"))).isEmpty()
           && !finished.value(QStringLiteral("isFinal")).toBool()) {
    }
    QCOMPARE(strokeOf(finished).value(QStringLiteral("id")), strokeOf(growing).value(QStringLiteral("id")));
    QVERIFY(pointCount(strokeOf(finished)) >= 10);
    QCOMPARE(board->committedStrokes().size(), 1);
    QVERIFY(!board->localActiveStroke().has_value());

    // The peer's stroke shows while it is drawn, then as a finished one above ours.
    bea->send({{QStringLiteral("cmd"), QStringLiteral("stroke")}, {QStringLiteral("stroke"), peerStroke(3)},
               {QStringLiteral("isFinal"), false}});
    QTRY_COMPARE_WITH_TIMEOUT(board->remoteActiveStrokes().size(), 1, eventLimitMs);
    bea->send({{QStringLiteral("cmd"), QStringLiteral("stroke")}, {QStringLiteral("stroke"), peerStroke(9)},
               {QStringLiteral("isFinal"), true}});
    QTRY_COMPARE_WITH_TIMEOUT(board->committedStrokes().size(), 2, eventLimitMs);
    QVERIFY(board->remoteActiveStrokes().isEmpty());
    test::saveScreenshot(_window, QStringLiteral("whiteboard-drawn"), 300ms);

    // Someone who comes later gets the board as it is.
    const std::unique_ptr<test::CliPeer> cem = peer(roomId, QStringLiteral("Cem Aydin"));
    const QJsonObject snapshot = cem->waitFor(QStringLiteral("whiteboardSnapshot")).value(QStringLiteral("snapshot")).toObject();
    QCOMPARE(snapshot.value(QStringLiteral("isOpen")), QJsonValue(true));
    QCOMPARE(snapshot.value(QStringLiteral("strokes")).toArray().size(), 2);

    // Clearing from the toolbar empties every board.
    test::clickCentre(item(QStringLiteral("whiteboardClearButton")));
    QVERIFY(!bea->waitFor(QStringLiteral("whiteboardCleared")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(board->committedStrokes().isEmpty(), eventLimitMs);

    // A peer closes it: the app's stage goes back to the participants.
    bea->send({{QStringLiteral("cmd"), QStringLiteral("setWhiteboardOpen")}, {QStringLiteral("isOpen"), false}});
    QTRY_COMPARE_WITH_TIMEOUT(meeting->stage(), MeetingStage::Grid, eventLimitMs);
    QVERIFY(!item(QStringLiteral("whiteboardStage")));
}

} // namespace corvane

QTEST_MAIN(corvane::TestWhiteboardUi)
#include "test_whiteboard_ui.moc"
