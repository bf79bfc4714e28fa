// Participant tiles, the grid and the floating self-view on a real display, with the
// fake camera's pictures in some tiles: the grid's rows, what a muted participant
// without camera shows, the pinned border, taps that reach a tile through the
// self-view's layer, and the self-view dragged and kept inside a shrinking window.
#include "app/settings.h"
#include "models/participant.h"
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/video_renderer.h"
#include "support/run_task.h"
#include "support/ui_fixtures.h"
#include "support/ui_window.h"

#include <QFontMetricsF>
#include <QImage>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QFontMetricsF>
#include <QTest>

#include <memory>
#include <vector>

namespace corvane {

using namespace std::chrono_literals;

namespace {

QString describe(const QColor &colour)
{
    return colour.name(QColor::HexArgb);
}

} // namespace

class TestParticipantTilesUi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void gridKeepsTilesEven_data();
    void gridKeepsTilesEven();
    void emptyGridWaits();
    void mutedParticipantWithoutCamera();
    void markupInANameShowsAsTyped();
    void pinnedBorderComesAndGoes();
    void tapsReachTilesBesideTheSelfView();
    void selfViewDragsAndStaysInside();

private:
    void showGrid(const QList<Participant *> &participants, int wantedColumns);
    QList<QQuickItem *> visibleItems(const QString &objectName) const;
    QQuickItem *visibleItem(const QString &objectName) const;
    QQuickItem *tileOf(const Participant *participant) const;
    void waitForVideo();
    void saveScreenshot(const QString &name) const;
    void drag(QQuickItem *item, QPoint by);

    std::unique_ptr<test::QmlTypesUnderTest> _qmlTypes;
    std::unique_ptr<webrtc::MediaDevices> _devices;
    webrtc::StreamPtr _camera;
    std::vector<std::unique_ptr<webrtc::VideoRenderer>> _renderers;
    std::vector<std::unique_ptr<Participant>> _people;
    QList<Participant *> _roster;

    std::unique_ptr<QQmlEngine> _engine;
    std::unique_ptr<QQuickWindow> _window;
};

void TestParticipantTilesUi::initTestCase()
{
    _qmlTypes = std::make_unique<test::QmlTypesUnderTest>();

    QCOMPARE(readFakeMedia(), webrtc::FakeMedia::Working);
    _devices = std::make_unique<webrtc::MediaDevices>(readFakeMedia());
    const auto captured = test::runTask(_devices->getUserMedia(QJsonObject{{QStringLiteral("video"), true}}));
    QVERIFY2(captured.value && *captured.value, qPrintable(captured.failure));
    _camera = *captured.value;
    // One renderer per picture shown, as in a meeting: a renderer draws into one view.
    for (int i = 0; i < 4; ++i) {
        auto renderer = std::make_unique<webrtc::VideoRenderer>();
        QVERIFY(test::runTask(renderer->initialize()).value);
        renderer->setSourceStream(_camera);
        _renderers.push_back(std::move(renderer));
    }
}

void TestParticipantTilesUi::init()
{
    // Fresh records each time: a test may change them.
    _people.clear();
    _roster.clear();
    const auto add = [this](const QString &id, const QString &name) {
        _people.push_back(std::make_unique<Participant>(id, name, id));
        _roster.append(_people.back().get());
        return _people.back().get();
    };
    add(QStringLiteral("peer-ada"), QStringLiteral("Ada Lovelace"))->setRenderer(_renderers[0].get());
    Participant *grace = add(QStringLiteral("peer-grace"), QStringLiteral("Grace Hopper"));
    grace->setMuted(true);
    grace->setVideoEnabled(false);
    grace->setHandRaised(true);
    Participant *linus = add(QStringLiteral("peer-linus"), QStringLiteral("Linus Torvalds"));
    linus->setRenderer(_renderers[1].get());
    linus->setPinned(true);
    // Camera on, but no picture has arrived yet.
    add(QStringLiteral("peer-margaret"), QStringLiteral("Margaret Hamilton"));
    Participant *barbara = add(QStringLiteral("peer-barbara"), QStringLiteral("Barbara Liskov of the very long name"));
    barbara->setMuted(true);
    barbara->setRenderer(_renderers[2].get());

    _engine = _qmlTypes->createEngine();
    // The meeting stage's arrangement: the grid inset 12, the self-view over the whole body.
    QString errors;
    _window = test::createWindow(*_engine,
                                 "import QtQuick\nimport Corvane\n"
                                 "Window { id: win; width: 1000; height: 680; color: 'black'\n"
                                 "  property var people: []\n"
                                 "  property int wantedColumns: 1\n"
                                 "  property var tapped: null\n"
                                 "  property int micToggles: 0\n"
                                 "  property int cameraToggles: 0\n"
                                 "  ParticipantGridView { objectName: 'grid'; anchors.fill: parent; anchors.margins: 12\n"
                                 "    participants: win.people; columnCountFor: width => win.wantedColumns; spacing: 12\n"
                                 "    onParticipantTapped: participant => win.tapped = participant }\n"
                                 "  DraggableCamView { objectName: 'selfViewLayer'; anchors.fill: parent\n"
                                 "    videoEnabled: true; isMuted: true; mirror: true\n"
                                 "    onToggleMic: win.micToggles++; onToggleCamera: win.cameraToggles++ }\n"
                                 "}",
                                 errors);
    QVERIFY2(_window, qPrintable(errors));
    visibleItem(QStringLiteral("selfViewLayer"))->setProperty("renderer", QVariant::fromValue(_renderers[3].get()));
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
}

void TestParticipantTilesUi::cleanup()
{
    _window.reset();
    _engine.reset();
}

void TestParticipantTilesUi::cleanupTestCase()
{
    _roster.clear();
    _people.clear();
    for (auto &renderer : _renderers)
        renderer->dispose();
    _renderers.clear();
    for (const webrtc::TrackPtr &track : _camera->tracks())
        test::runTask(track->stop());
    test::runTask(_camera->dispose());
    _camera.reset();
}

void TestParticipantTilesUi::showGrid(const QList<Participant *> &participants, int wantedColumns)
{
    _window->setProperty("wantedColumns", wantedColumns);
    // As the meeting screen hands its roster on.
    _window->setProperty("people", QVariant::fromValue(participants));
}

QList<QQuickItem *> TestParticipantTilesUi::visibleItems(const QString &objectName) const
{
    return test::visibleItemsNamed(_window.get(), objectName);
}

QQuickItem *TestParticipantTilesUi::visibleItem(const QString &objectName) const
{
    return test::visibleItemNamed(_window.get(), objectName);
}

QQuickItem *TestParticipantTilesUi::tileOf(const Participant *participant) const
{
    for (QQuickItem *tile : visibleItems(QStringLiteral("gridTile"))) {
        if (tile->property("participant").value<QObject *>() == participant)
            return tile;
    }
    return nullptr;
}

void TestParticipantTilesUi::waitForVideo()
{
    for (const auto &renderer : _renderers)
        QTRY_VERIFY_WITH_TIMEOUT(renderer->frameWidth() > 0, 10000);
}

// Let the 200 ms fades settle: the picture is for people to look at.
void TestParticipantTilesUi::saveScreenshot(const QString &name) const
{
    test::saveScreenshot(_window.get(), name, 400ms);
}

// Press on the item's centre, move in small steps past the drag threshold, release.
void TestParticipantTilesUi::drag(QQuickItem *item, QPoint by)
{
    const QPoint start = test::sceneCentre(item);
    QTest::mousePress(_window.get(), Qt::LeftButton, {}, start);
    const int steps = 20;
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(_window.get(), start + by * i / steps, 10);
    QTest::mouseRelease(_window.get(), Qt::LeftButton, {}, start + by, 10);
}

void TestParticipantTilesUi::gridKeepsTilesEven_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("wantedColumns");
    // The rows, by number of tiles each.
    QTest::addColumn<QList<int>>("rows");

    QTest::newRow("one") << 1 << 1 << QList<int>{1};
    QTest::newRow("two") << 2 << 1 << QList<int>{1, 1};
    QTest::newRow("five") << 5 << 3 << QList<int>{3, 2};
    QTest::newRow("five, more columns wanted than people") << 5 << 8 << QList<int>{5};
}

void TestParticipantTilesUi::gridKeepsTilesEven()
{
    QFETCH(int, count);
    QFETCH(int, wantedColumns);
    QFETCH(QList<int>, rows);

    showGrid(_roster.mid(0, count), wantedColumns);
    QTRY_COMPARE(visibleItems(QStringLiteral("gridTile")).size(), count);
    QVERIFY(!visibleItem(QStringLiteral("gridWaitingText")));

    // The grid is 976 x 656; tiles share it evenly with 12 between them, and a short last
    // row keeps the width of the row above, leaving its filler empty.
    const qreal columns = rows.first();
    const QSizeF tileSize((976 - 12 * (columns - 1)) / columns, (656 - 12 * (rows.size() - 1)) / rows.size());
    int index = 0;
    for (int row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < rows[row]; ++column, ++index) {
            QQuickItem *tile = tileOf(_roster[index]);
            QVERIFY2(tile, qPrintable(_roster[index]->name()));
            const QRectF expected(QPointF(12 + column * (tileSize.width() + 12), 12 + row * (tileSize.height() + 12)),
                                  tileSize);
            // Rows and cells are placed when the next frame is prepared.
            QTRY_COMPARE(tile->mapRectToScene(tile->boundingRect()), expected);
            QCOMPARE(tile->property("preferContain").toBool(), count == 1);
        }
    }
    waitForVideo();
    saveScreenshot(QStringLiteral("grid-") + test::dataTagForFileName());
}

void TestParticipantTilesUi::emptyGridWaits()
{
    showGrid({}, 1);
    QQuickItem *waiting = visibleItem(QStringLiteral("gridWaitingText"));
    QVERIFY(waiting);
    QCOMPARE(waiting->property("text").toString(),
             _qmlTypes->localization().translate(QStringLiteral("meeting.waiting_for_participants")));
    QVERIFY(visibleItems(QStringLiteral("gridTile")).isEmpty());
    saveScreenshot(QStringLiteral("grid-empty"));

    // The first arrival replaces the text.
    showGrid(_roster.mid(0, 1), 1);
    QTRY_VERIFY(!visibleItem(QStringLiteral("gridWaitingText")));
}

void TestParticipantTilesUi::mutedParticipantWithoutCamera()
{
    showGrid(_roster, 3);
    Participant *grace = _roster[1];
    QTRY_VERIFY(tileOf(grace));
    QQuickItem *tile = tileOf(grace);

    QVERIFY(!test::visibleItemNamed(tile, QStringLiteral("tileVideo")));
    QQuickItem *avatar = test::visibleItemNamed(tile, QStringLiteral("tileAvatar"));
    QVERIFY(avatar);
    QVERIFY(test::visibleItemNamed(tile, QStringLiteral("tileMuteBadge")));
    QCOMPARE(test::visibleItemNamed(tile, QStringLiteral("tileName"))->property("text").toString(), grace->name());
    QVERIFY(test::visibleItemNamed(tile, QStringLiteral("tileHandIcon")));
    QCOMPARE(test::visibleItemNamed(tile, QStringLiteral("tileMicIcon"))->property("name").toString(), QStringLiteral("mic_off"));
    // The others' badges and hands stay hidden.
    QVERIFY(!test::visibleItemNamed(tileOf(_roster[0]), QStringLiteral("tileMuteBadge")));
    QVERIFY(!test::visibleItemNamed(tileOf(_roster[0]), QStringLiteral("tileHandIcon")));
    QVERIFY(test::visibleItemNamed(tileOf(_roster[0]), QStringLiteral("tileVideo")));

    waitForVideo();
    saveScreenshot(QStringLiteral("tiles-muted-camera-off"));
    // On screen: the dark tile, the avatar in the participant's colour, the red microphone.
    const QImage shot = _window->grabWindow();
    const QRectF tileRect = tile->mapRectToScene(tile->boundingRect());
    const QPointF beside = tileRect.center() + QPointF(tileRect.width() / 4, 0);
    QVERIFY2(test::coloursNear(shot.pixelColor(beside.toPoint()), QColor(0x1C, 0x1C, 0x1C), 4),
             qPrintable(describe(shot.pixelColor(beside.toPoint()))));
    const QPointF avatarEdge = avatar->mapToScene(QPointF(6, 36));
    QVERIFY2(test::coloursNear(shot.pixelColor(avatarEdge.toPoint()), grace->color(), 24),
             qPrintable(describe(shot.pixelColor(avatarEdge.toPoint()))));

    // A tile too short for the badge above the name bar (a spotlight's grid) keeps the
    // name readable: the badge goes, the red microphone stays.
    const int fullHeight = _window->height();
    _window->resize(_window->width(), 64 + 2 * 12);
    QTRY_VERIFY(tile->height() <= 64);
    QTRY_VERIFY(!test::visibleItemNamed(tile, QStringLiteral("tileMuteBadge")));
    QCOMPARE(test::visibleItemNamed(tile, QStringLiteral("tileMicIcon"))->property("name").toString(), QStringLiteral("mic_off"));
    _window->resize(_window->width(), fullHeight);
    QTRY_VERIFY(test::visibleItemNamed(tile, QStringLiteral("tileMuteBadge")));
}

void TestParticipantTilesUi::markupInANameShowsAsTyped()
{
    // Names come from other people: markup must neither style nor load anything.
    const QString markup = QStringLiteral("<b>x</b><img src=\"file:///nonexistent.png\">");
    _people.push_back(std::make_unique<Participant>(QStringLiteral("peer-markup"), markup, QStringLiteral("peer-markup")));
    Participant *marked = _people.back().get();
    showGrid({marked}, 1);
    QTRY_VERIFY(tileOf(marked));
    QQuickItem *name = test::visibleItemNamed(tileOf(marked), QStringLiteral("tileName"));
    QVERIFY(name);
    QCOMPARE(name->property("text").toString(), markup);
    // As rich text this would be one bold "x" and an image; as typed it is every character.
    const QFontMetricsF metrics(name->property("font").value<QFont>());
    QVERIFY2(name->property("contentWidth").toReal() >= 0.9 * metrics.horizontalAdvance(markup),
             qPrintable(QString::number(name->property("contentWidth").toReal())));
    saveScreenshot(QStringLiteral("tile-markup-name"));
}

void TestParticipantTilesUi::pinnedBorderComesAndGoes()
{
    showGrid(_roster, 3);
    Participant *linus = _roster[2];
    QTRY_VERIFY(tileOf(linus));
    QQuickItem *pinnedBorder = test::visibleItemNamed(tileOf(linus), QStringLiteral("tileBorder"));
    QQuickItem *plainBorder = test::visibleItemNamed(tileOf(_roster[0]), QStringLiteral("tileBorder"));
    QVERIFY(pinnedBorder && plainBorder);
    QTRY_COMPARE(pinnedBorder->property("border").value<QObject *>()->property("width").toReal(), 3.0);
    QCOMPARE(pinnedBorder->property("border").value<QObject *>()->property("color").value<QColor>(),
             QColor::fromRgba(0xFF448AFF));
    QCOMPARE(plainBorder->property("border").value<QObject *>()->property("width").toReal(), 1.2);

    // On screen the pinned tile's edge is blue, halfway down its left side.
    waitForVideo();
    saveScreenshot(QStringLiteral("tiles-pinned"));
    const QRectF rect = pinnedBorder->mapRectToScene(pinnedBorder->boundingRect());
    const QColor edge = _window->grabWindow().pixelColor(QPoint(int(rect.left()) + 1, int(rect.center().y())));
    QVERIFY2(test::coloursNear(edge, QColor(0x44, 0x8A, 0xFF), 40), qPrintable(describe(edge)));

    linus->setPinned(false);
    QTRY_COMPARE(pinnedBorder->property("border").value<QObject *>()->property("width").toReal(), 1.2);
    QTRY_COMPARE(pinnedBorder->property("border").value<QObject *>()->property("color").value<QColor>(),
                 QColor::fromRgba(0x1FFFFFFF));
}

void TestParticipantTilesUi::tapsReachTilesBesideTheSelfView()
{
    showGrid(_roster, 3);
    Participant *ada = _roster[0];
    QTRY_VERIFY(tileOf(ada));
    // The self-view's layer covers the whole window; the tile lies beneath it.
    QQuickItem *tile = tileOf(ada);
    QTest::mouseClick(_window.get(), Qt::LeftButton, {}, tile->mapToScene(QPointF(40, 40)).toPoint());
    QTRY_COMPARE(_window->property("tapped").value<QObject *>(), ada);

    // A tap on the self-view hides its buttons and is not a tap on the tile below it.
    _window->setProperty("tapped", QVariant());
    QQuickItem *selfView = visibleItem(QStringLiteral("selfView"));
    QVERIFY(visibleItem(QStringLiteral("camControls")));
    QTest::mouseClick(_window.get(), Qt::LeftButton, {}, selfView->mapToScene(QPointF(30, 30)).toPoint());
    QTRY_VERIFY(!visibleItem(QStringLiteral("camControls")));
    QVERIFY(_window->property("tapped").isNull());
}

void TestParticipantTilesUi::selfViewDragsAndStaysInside()
{
    showGrid(_roster.mid(0, 2), 1);
    QQuickItem *selfView = visibleItem(QStringLiteral("selfView"));
    QVERIFY(selfView);
    QVERIFY(test::visibleItemNamed(selfView, QStringLiteral("selfViewMuteBadge")));
    QCOMPARE(QPointF(selfView->x(), selfView->y()), QPointF(1000 - 180 - 12, 680 - 112 - 12));
    QCOMPARE(QSizeF(selfView->width(), selfView->height()), QSizeF(180, 112));

    // Its buttons act on the meeting, not on the tiles below.
    QQuickItem *micButton = test::visibleItemNamed(selfView, QStringLiteral("camMicButton"));
    QVERIFY(micButton);
    QTest::mouseClick(_window.get(), Qt::LeftButton, {}, micButton->mapToScene(QPointF(18, 18)).toPoint());
    QTRY_COMPARE(_window->property("micToggles").toInt(), 1);
    QCOMPARE(_window->property("cameraToggles").toInt(), 0);

    drag(selfView, QPoint(-400, -200));
    QTRY_COMPARE(QPointF(selfView->x(), selfView->y()), QPointF(408, 356));
    QVERIFY(_window->property("tapped").isNull());
    waitForVideo();
    saveScreenshot(QStringLiteral("selfview-dragged"));

    drag(selfView, QPoint(-800, -800));
    QTRY_COMPARE(QPointF(selfView->x(), selfView->y()), QPointF(12, 12));

    drag(selfView, QPoint(600, 300));
    QTRY_COMPARE(QPointF(selfView->x(), selfView->y()), QPointF(612, 312));
    // A smaller window: the self-view is moved inside without a drag.
    _window->resize(520, 360);
    QTRY_COMPARE(QPointF(selfView->x(), selfView->y()), QPointF(520 - 192, 360 - 124));
    saveScreenshot(QStringLiteral("selfview-window-shrunk"));
    // The camera turned off leaves the frame with its placeholder.
    visibleItem(QStringLiteral("selfViewLayer"))->setProperty("videoEnabled", false);
    saveScreenshot(QStringLiteral("selfview-camera-off"));
    _window->resize(1000, 680);
    QTRY_COMPARE(QPointF(selfView->x(), selfView->y()), QPointF(612, 312));
}

} // namespace corvane

QTEST_MAIN(corvane::TestParticipantTilesUi)
#include "test_participant_tiles_ui.moc"
