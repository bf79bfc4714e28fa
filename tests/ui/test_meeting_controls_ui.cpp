// The meeting's control bar in a real window over a loud backdrop: its two forms by
// width, the overflow sheet, the badge, and that every press reaches the meeting
// screen's handler.
#include "support/ui_fixtures.h"
#include "support/ui_window.h"

#include <QColor>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvane {

using namespace std::chrono_literals;

namespace {

// Stands in for the meeting screen: a stage of strong colours and shapes behind the
// bar, so that the frosting is plain to see, and the bar placed as the screen places it.
const char *harness = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

ApplicationWindow {
    width: 1280
    height: 360
    color: Theme.page
    Material.theme: Material.Dark
    Material.primary: Theme.primary
    Material.accent: Theme.secondary
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface

    Item {
        id: stage
        objectName: "stage"
        anchors.fill: parent
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#D81B60" }
                GradientStop { position: 0.35; color: "#FDD835" }
                GradientStop { position: 0.7; color: "#00897B" }
                GradientStop { position: 1; color: "#3949AB" }
            }
        }
        Repeater {
            model: 14
            Rectangle {
                required property int index
                x: index * 96 - 20
                y: stage.height - 150 + (index % 3) * 34
                width: 64
                height: 64
                radius: 32
                color: index % 2 ? "white" : "#111111"
            }
        }
        Text {
            x: 24
            y: 24
            text: "Stage"
            font.pixelSize: 96
            font.bold: true
            color: "white"
        }
    }

    MeetingControlsView {
        objectName: "controls"
        x: 12
        width: parent.width - 24
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        blurSource: stage
        participantCount: 3
        isVideoEnabled: true
        isWhiteboardAvailable: true
    }
}
)";

// White at 70 percent opacity: 0.7 × 255 = 178.5, rounded up to 179.
const QColor white70(255, 255, 255, 179);

} // namespace

// Notes whether the overflow sheet had begun to close when a handler ran.
class CloseOrderProbe : public QObject {
    Q_OBJECT

public:
    // The sheet is known here only as a QObject, so its signal is named by signature. The spy
    // counts from construction on, so the probe must be made before the click that closes the
    // sheet.
    explicit CloseOrderProbe(QObject *sheet) : _hiding(sheet, SIGNAL(aboutToHide())) {}
    bool closedFirst = false;

public slots:
    // Connected directly to a signal of the bar, this runs inside the emission and so sees the
    // state at that very moment, not the one after the click.
    void runHandler()
    {
        // One aboutToHide so far means that closing began first. Zero means the handler was ahead
        // of it, and two or more would mean a repeated close; both leave the flag false.
        closedFirst = _hiding.size() == 1;
    }

private:
    QSignalSpy _hiding;
};

// Qt Test calls init() and cleanup() around each test function and each data row. Every case
// therefore starts with a new application, engine and window, and flags, widths or languages set
// by one case do not reach the next.
class TestMeetingControlsUi : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void formFollowsTheWidth_data();
    void formFollowsTheWidth();
    void tilesRunTheirHandlers_data();
    void tilesRunTheirHandlers();
    void rebuiltFlagsShowAtOnceInEveryLanguage();
    void overflowSheetListsTheRestAndClosesBeforeTheHandler_data();
    void overflowSheetListsTheRestAndClosesBeforeTheHandler();
    void dismissedOverflowSheetRunsNothing();
    void everyIconIsOneGlyph_data();
    void everyIconIsOneGlyph();
    void screenshots();

private:
    QList<QQuickItem *> visibleItems(const QString &objectName) const;
    QQuickItem *item(const QString &objectName) const;
    QStringList visibleNamesWithPrefix(const QString &prefix) const;
    void setBarWidth(int width);
    void saveScreenshot(const QString &name) const;

    // Declared in order of dependence: the window needs the engine, and its bindings need the
    // application's objects. Destruction in reverse order matches what cleanup() does by hand.
    std::unique_ptr<test::ApplicationUnderTest> _app;
    std::unique_ptr<QQmlEngine> _engine;
    std::unique_ptr<QQuickWindow> _window;
    // Belongs to the window's item tree; it is valid only as long as _window is.
    QQuickItem *_controls = nullptr;
};

void TestMeetingControlsUi::init()
{
    _app = std::make_unique<test::ApplicationUnderTest>();
    _engine = std::make_unique<QQmlEngine>();
    // Must come before the window is made, because the harness imports the Corvane module and its
    // bindings are evaluated during creation.
    _app->root().provideTo(*_engine);
    QString errors;
    _window = test::createWindow(*_engine, harness, errors, QUrl(QStringLiteral("qrc:/tests/ControlsHarness.qml")));
    QVERIFY2(_window, qPrintable(errors));
    _window->show();
    // Clicks wait for a frame to be swapped, which a window that is not exposed may never do. A
    // failure in init() keeps the test function from running.
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    _controls = item(QStringLiteral("controls"));
    QVERIFY(_controls);
}

void TestMeetingControlsUi::cleanup()
{
    // The borrowed pointer goes first, then the window, then the engine its bindings run in, and
    // last the application whose objects those bindings read.
    _controls = nullptr;
    _window.reset();
    _engine.reset();
    _app.reset();
}

QList<QQuickItem *> TestMeetingControlsUi::visibleItems(const QString &objectName) const
{
    return test::visibleItemsNamed(_window.get(), objectName);
}

// The one visible item of that name, else nothing.
QQuickItem *TestMeetingControlsUi::item(const QString &objectName) const
{
    // Two visible items of one name also give nullptr, so a duplicate fails the caller's check
    // instead of one of the two being picked silently.
    const QList<QQuickItem *> found = visibleItems(objectName);
    return found.size() == 1 ? found.first() : nullptr;
}

// Left to right, as a user reads them.
QStringList TestMeetingControlsUi::visibleNamesWithPrefix(const QString &prefix) const
{
    QList<std::pair<qreal, QString>> found;
    for (QQuickItem *candidate : test::windowItems(_window.get())) {
        if (candidate->objectName().startsWith(prefix) && candidate->isVisible()) {
            const QPointF position = candidate->mapToScene(QPointF(0, 0));
            // The sort key puts rows before columns: an item at (500, 300) gets 3000500 and one at
            // (100, 348) gets 3480100, so the lower one comes later although it is further left.
            // This holds while x stays below 10000. The same key thus reads tiles left to right
            // and sheet rows top to bottom. The name is kept without its prefix:
            // "controlTile_mute" gives "mute".
            found.append({position.x() + position.y() * 10000, candidate->objectName().mid(prefix.size())});
        }
    }
    std::sort(found.begin(), found.end());
    QStringList names;
    for (const auto &each : std::as_const(found))
        names << each.second;
    return names;
}

// The bar sits 12 from either side of the window, as on the meeting screen.
void TestMeetingControlsUi::setBarWidth(int width)
{
    // The harness makes the bar 24 narrower than the window, so a bar of 900 needs a window of
    // 924. The resize may arrive only with later events, hence the wait; callers can rely on the
    // new width afterwards.
    _window->resize(width + 24, _window->height());
    QTRY_COMPARE(_controls->width(), qreal(width));
}

// Let the sheet's slide and the ripples settle: the picture is for people to look at.
void TestMeetingControlsUi::saveScreenshot(const QString &name) const
{
    test::saveScreenshot(_window.get(), name, 600ms);
}

// The first two rows stand on either side of the switch between the forms: 899 is the widest
// collapsed bar and 900 the narrowest full one. Exactly one of "tiles" and "cells" is filled in
// each row, and the empty list checks that the other form is gone.
void TestMeetingControlsUi::formFollowsTheWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("whiteboardAvailable");
    QTest::addColumn<QStringList>("tiles");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<int>("panelWidth");

    const QStringList none;
    QTest::newRow("899: collapsed") << 899 << true << none
                                    << QStringList{"mute", "video", "participants", "more"} << 899;
    QTest::newRow("900: full") << 900 << true
                               << QStringList{"mute", "video", "share", "whiteboard", "record", "participants", "chat", "devices"}
                               << none << 900;
    QTest::newRow("900 without whiteboard: full, six")
        << 900 << false << QStringList{"mute", "video", "share", "record", "participants", "chat", "devices"} << none << 900;
    // The panel stops growing at 1120. In a bar of 1256 that leaves (1256 - 1120) / 2 = 68 on each
    // side, which is the x the test expects.
    QTest::newRow("wide: full, at most 1120") << 1256 << true
                                              << QStringList{"mute", "video", "share", "whiteboard", "record",
                                                             "participants", "chat", "devices"}
                                              << none << 1120;
}

void TestMeetingControlsUi::formFollowsTheWidth()
{
    QFETCH(int, width);
    QFETCH(bool, whiteboardAvailable);
    QFETCH(QStringList, tiles);
    QFETCH(QStringList, cells);
    QFETCH(int, panelWidth);
    // Set before the resize, so that the wait below covers both changes.
    _controls->setProperty("isWhiteboardAvailable", whiteboardAvailable);
    setBarWidth(width);

    // Only this comparison waits for the form to change. The checks after it read the layout as it
    // then is.
    QTRY_COMPARE(visibleNamesWithPrefix(QStringLiteral("controlTile_")), tiles);
    QCOMPARE(visibleNamesWithPrefix(QStringLiteral("compactButton_")), cells);
    QQuickItem *panel = item(QStringLiteral("meetingControlsPanel"));
    QVERIFY(panel);
    QCOMPARE(panel->width(), qreal(panelWidth));
    // Centred in the bar, and at the bar's bottom.
    QCOMPARE(panel->x(), (width - panelWidth) / 2.0);
    QCOMPARE(panel->y() + panel->height(), _controls->height());
    // The frosting blurs what lies under the panel now, not where it stood at start.
    const QList<QQuickItem *> panelItems = test::itemTree(panel);
    // The blurring item is recognised by what it samples, not by a name: its sourceItem is the
    // stage. An item without that property yields nullptr and cannot match.
    QQuickItem *stage = item(QStringLiteral("stage"));
    const auto backdrop = std::find_if(panelItems.cbegin(), panelItems.cend(), [stage](QQuickItem *each) {
        return each->property("sourceItem").value<QQuickItem *>() == stage;
    });
    QVERIFY(backdrop != panelItems.cend());
    // The sampled rectangle must be the panel's own, in stage coordinates. For the bar of 1256 the
    // left edge is 12 for the bar plus 68 for the centring, so 80, with a width of 1120. A
    // rectangle left over from the width before the resize would fail here.
    QCOMPARE((*backdrop)->property("sourceRect").toRectF(),
             panel->mapRectToItem(stage, QRectF(0, 0, panel->width(), panel->height())));

    // The count shows in either form; participants is never highlighted.
    const QString participants = tiles.isEmpty() ? QStringLiteral("compactButton_participants")
                                                 : QStringLiteral("controlTile_participants");
    QQuickItem *button = item(participants);
    QVERIFY(button);
    const QList<QQuickItem *> inside = test::itemTree(button);
    // Searched inside the button only, so a badge on some other button cannot satisfy the check.
    const auto badge = std::find_if(inside.cbegin(), inside.cend(), [](QQuickItem *each) {
        return each->objectName() == QLatin1String("controlBadge") && each->isVisible();
    });
    QVERIFY(badge != inside.cend());
    QCOMPARE((*badge)->property("text").toString(), QStringLiteral("3"));
    // The badge sticks out of the tile's corner, but stays inside the compact cell.
    const QRectF badgeBox = (*badge)->mapRectToItem(button, QRectF(0, 0, (*badge)->width(), (*badge)->height()));
    // Both boxes are in the button's coordinates. On a tile of 112 the badge runs from 4 above the
    // top edge to x = 116, 4 beyond the right edge; in a compact cell it keeps 6 away from both
    // edges.
    if (tiles.isEmpty()) {
        QCOMPARE(badgeBox.top(), 6.0);
        QCOMPARE(badgeBox.right(), button->width() - 6);
    } else {
        QCOMPARE(badgeBox.top(), -4.0);
        QCOMPARE(badgeBox.right(), button->width() + 4);
        QCOMPARE(button->width(), 112.0);
        const auto label = std::find_if(inside.cbegin(), inside.cend(), [](QQuickItem *each) {
            return each->objectName() == QLatin1String("controlLabel");
        });
        QVERIFY(label != inside.cend());
        // The plain label colour shows that the tile is not highlighted, even with a count on it.
        QCOMPARE((*label)->property("color").value<QColor>(), white70);
    }
}

// SIGNAL() puts a marker character in front of the signature, and QSignalSpy expects it there. The
// column therefore carries the macro's whole result and not just the signal's name.
void TestMeetingControlsUi::tilesRunTheirHandlers_data()
{
    QTest::addColumn<QString>("tile");
    QTest::addColumn<QByteArray>("handler");
    QTest::newRow("mute") << "controlTile_mute" << QByteArray(SIGNAL(toggleMute()));
    QTest::newRow("video") << "controlTile_video" << QByteArray(SIGNAL(toggleVideo()));
    QTest::newRow("share") << "controlTile_share" << QByteArray(SIGNAL(toggleScreenShare()));
    QTest::newRow("whiteboard") << "controlTile_whiteboard" << QByteArray(SIGNAL(toggleWhiteboard()));
    QTest::newRow("record") << "controlTile_record" << QByteArray(SIGNAL(toggleRecording()));
    QTest::newRow("participants") << "controlTile_participants" << QByteArray(SIGNAL(showParticipants()));
    QTest::newRow("chat") << "controlTile_chat" << QByteArray(SIGNAL(toggleChat()));
    QTest::newRow("devices") << "controlTile_devices" << QByteArray(SIGNAL(showDevices()));
    QTest::newRow("compact mute") << "compactButton_mute" << QByteArray(SIGNAL(toggleMute()));
    QTest::newRow("compact video") << "compactButton_video" << QByteArray(SIGNAL(toggleVideo()));
    QTest::newRow("compact participants") << "compactButton_participants" << QByteArray(SIGNAL(showParticipants()));
}

void TestMeetingControlsUi::tilesRunTheirHandlers()
{
    QFETCH(QString, tile);
    QFETCH(QByteArray, handler);
    // The name's prefix picks the form: 600 is below the switch at 900 and shows compact buttons,
    // 1000 is above it and shows tiles.
    setBarWidth(tile.startsWith(QLatin1String("compact")) ? 600 : 1000);
    QSignalSpy pressed(_controls, handler.constData());
    QTRY_VERIFY(item(tile));
    test::clickCentre(item(tile));
    // Exactly one: a press that reaches the handler twice would switch a toggle on and straight
    // off again, which a check for "at least one" would miss.
    QCOMPARE(pressed.size(), 1);
}

void TestMeetingControlsUi::rebuiltFlagsShowAtOnceInEveryLanguage()
{
    setBarWidth(1000);
    QQuickItem *tile = item(QStringLiteral("controlTile_mute"));
    QVERIFY(tile);
    QCOMPARE(tile->property("text").toString(), QStringLiteral("Mute"));
    // The meeting screen answers the press with the new flag.
    _controls->setProperty("isMuted", true);
    // Looked up again because a changed flag may make the bar build new tiles, and the earlier
    // pointer would then dangle. There is no waiting here: the new text and colours have to be in
    // place as soon as the property is set.
    tile = item(QStringLiteral("controlTile_mute"));
    QVERIFY(tile);
    QCOMPARE(tile->property("text").toString(), QStringLiteral("Unmute"));
    QCOMPARE(tile->property("labelColor").value<QColor>(), QColor(0xFF, 0x52, 0x52));
    QCOMPARE(tile->property("iconColor").value<QColor>(), QColor(0xFF, 0x52, 0x52));

    _app->root().localization.setLocale(QStringLiteral("de"));
    // isMuted is still true, so the text expected is the one for unmuting. The item is fetched
    // anew on each attempt, in case the language change replaces the tile while the test waits.
    QTRY_COMPARE(item(QStringLiteral("controlTile_mute"))->property("text").toString(), QStringLiteral("Mikro an"));
    QCOMPARE(item(QStringLiteral("controlTile_share"))->property("text").toString(), QStringLiteral("Bildschirm teilen"));
}

// Each row picks one entry and the signal it must raise. "rows" is the whole sheet from top to
// bottom; without a whiteboard its entry is absent, not merely disabled, since only visible rows
// are collected.
void TestMeetingControlsUi::overflowSheetListsTheRestAndClosesBeforeTheHandler_data()
{
    QTest::addColumn<bool>("whiteboardAvailable");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QByteArray>("handler");
    QTest::addColumn<QStringList>("rows");

    const QStringList withBoard{"share", "whiteboard", "record", "chat", "devices"};
    QTest::newRow("share") << true << "share" << QByteArray(SIGNAL(toggleScreenShare())) << withBoard;
    QTest::newRow("whiteboard") << true << "whiteboard" << QByteArray(SIGNAL(toggleWhiteboard())) << withBoard;
    QTest::newRow("record") << true << "record" << QByteArray(SIGNAL(toggleRecording())) << withBoard;
    QTest::newRow("chat, no whiteboard") << false << "chat" << QByteArray(SIGNAL(toggleChat()))
                                         << QStringList{"share", "record", "chat", "devices"};
}

void TestMeetingControlsUi::overflowSheetListsTheRestAndClosesBeforeTheHandler()
{
    QFETCH(bool, whiteboardAvailable);
    QFETCH(QString, row);
    QFETCH(QByteArray, handler);
    QFETCH(QStringList, rows);
    _controls->setProperty("isWhiteboardAvailable", whiteboardAvailable);
    // The widest bar that is still collapsed, and so still has the "more" button.
    setBarWidth(899);
    test::clickCentre(item(QStringLiteral("compactButton_more")));
    // A popup is a QObject but not an item, so the sheet itself is looked for among the QObject
    // children, while its rows are found in the window's visual tree.
    QObject *sheet = _controls->findChild<QObject *>(QStringLiteral("overflowSheet"));
    QVERIFY(sheet);
    // "opened" turns true only when the opening transition is over. Before that the rows could
    // still be moving, and the click below could miss its target.
    QTRY_VERIFY(sheet->property("opened").toBool());
    QCOMPARE(visibleNamesWithPrefix(QStringLiteral("overflowRow_")), rows);

    // Whatever the handler does next, the sheet is already on its way out.
    CloseOrderProbe probe(sheet);
    // The spy counts the emissions, while the probe records how far the sheet was at the time. The
    // connection is by name because the signals are reached only through the QQuickItem pointer;
    // it ends by itself when the probe is destroyed.
    QSignalSpy pressed(_controls, handler.constData());
    connect(_controls, handler.constData(), &probe, SLOT(runHandler()));
    test::clickCentre(item(QStringLiteral("overflowRow_") + row));
    QCOMPARE(pressed.size(), 1);
    QVERIFY(probe.closedFirst);
    // "visible" stays true during the closing transition, so this waits for its end, whereas the
    // probe has already recorded its start.
    QTRY_VERIFY(!sheet->property("visible").toBool());
}

void TestMeetingControlsUi::dismissedOverflowSheetRunsNothing()
{
    setBarWidth(600);
    test::clickCentre(item(QStringLiteral("compactButton_more")));
    QObject *sheet = _controls->findChild<QObject *>(QStringLiteral("overflowSheet"));
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->property("opened").toBool());
    // QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds pointers.
    // The spies start after the sheet is open and so count only what the dismissal sets off.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const char *handler : {SIGNAL(toggleMute()), SIGNAL(toggleVideo()), SIGNAL(toggleScreenShare()),
                                SIGNAL(toggleWhiteboard()), SIGNAL(toggleRecording()), SIGNAL(showParticipants()),
                                SIGNAL(toggleChat())})
        spies.push_back(std::make_unique<QSignalSpy>(_controls, handler));
    // A tap on the dimmed stage above the sheet.
    QTest::mouseClick(_window.get(), Qt::LeftButton, {}, QPoint(300, 10));
    // The counts are read after the sheet has gone, so that a handler run late, during the closing
    // transition, would still be noticed.
    QTRY_VERIFY(!sheet->property("visible").toBool());
    for (const auto &spy : spies)
        QCOMPARE(spy->size(), 0);
}

// Two widths for the two forms, and two states because a button may change its icon with its flag.
// Each combination has to be looked at separately.
void TestMeetingControlsUi::everyIconIsOneGlyph_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("allOn");
    QTest::newRow("full, idle") << 1000 << false;
    QTest::newRow("full, all on") << 1000 << true;
    QTest::newRow("sheet, idle") << 600 << false;
    QTest::newRow("sheet, all on") << 600 << true;
}

// A name the icon font does not know is drawn as its letters, spilling over the button.
void TestMeetingControlsUi::everyIconIsOneGlyph()
{
    QFETCH(int, width);
    QFETCH(bool, allOn);
    for (const char *flag : {"isMuted", "isScreenSharing", "isWhiteboardOpen", "isRecording", "isChatOpen"})
        _controls->setProperty(flag, allOn);
    // Video runs the other way: it is enabled in the idle state and off when the other flags are
    // on. Both states of each flag are thus covered by the two rows.
    _controls->setProperty("isVideoEnabled", !allOn);
    setBarWidth(width);
    // The full form has no such button and item() gives nullptr, so the sheet is opened only when
    // the bar is collapsed.
    if (QQuickItem *more = item(QStringLiteral("compactButton_more"))) {
        test::clickCentre(more);
        QTRY_VERIFY(!visibleItems(QStringLiteral("overflowRow_whiteboard")).isEmpty());
    }
    int icons = 0;
    for (QQuickItem *each : test::windowItems(_window.get())) {
        // Types defined in QML get a generated suffix on their class name, so only its beginning
        // can be compared. Hidden icons are passed over, as they would upset the count below.
        if (!each->isVisible() || !QByteArray(each->metaObject()->className()).startsWith("MaterialIcon"))
            continue;
        ++icons;
        const QString name = each->property("text").toString();
        // contentWidth is the width of the text as drawn, which may exceed the item's own width.
        // The half pixel allows for rounding; a name spelled out in letters goes well beyond it.
        QVERIFY2(each->property("contentWidth").toReal() <= each->width() + 0.5, qPrintable(name));
    }
    // The full bar shows 8 tiles. The collapsed one shows 3 buttons, the "more" button and the 5
    // rows of the open sheet, 9 in all. Without this count the loop would also pass if it matched
    // no icon at all.
    QCOMPARE(icons, width >= 900 ? 8 : 3 + 1 + 5);
}

void TestMeetingControlsUi::screenshots()
{
    // Without a directory each save would return at once and the walk through the states would
    // produce nothing, so the run reports a skip instead of a pass.
    if (qEnvironmentVariableIsEmpty("CORVANE_SCREENSHOT_DIR"))
        QSKIP("no screenshot directory");
    // 1256 + 24 = 1280, the width the harness window starts with.
    setBarWidth(1256);
    saveScreenshot(QStringLiteral("controls-full-idle"));
    for (const char *flag : {"isMuted", "isScreenSharing", "isWhiteboardOpen", "isRecording", "isChatOpen"})
        _controls->setProperty(flag, true);
    _controls->setProperty("isVideoEnabled", false);
    // A count of two digits shows how the badge copes with a wider text.
    _controls->setProperty("participantCount", 12);
    saveScreenshot(QStringLiteral("controls-full-all-on"));
    QQuickItem *participants = item(QStringLiteral("controlTile_participants"));
    const auto shownTexts = [this] {
        QStringList texts;
        for (const QQuickItem *shown : test::windowItems(_window.get())) {
            if (shown->isVisible() && !shown->property("text").toString().isEmpty())
                texts << shown->property("text").toString();
        }
        return texts;
    };
    // Taken before the pointer moves, as the baseline for spotting the tooltip. Comparing texts
    // needs no knowledge of the tooltip's wording or object name, but the new text must differ
    // from all those already on show.
    const QStringList beforeTheTooltip = shownTexts();
    const auto tooltipShown = [&] {
        const QStringList texts = shownTexts();
        return std::any_of(texts.cbegin(), texts.cend(), [&](const QString &text) { return !beforeTheTooltip.contains(text); });
    };
    // The tile is 112 wide, so x = 56 is its middle.
    QTest::mouseMove(_window.get(), participants->mapToScene(QPointF(56, 40)).toPoint());
    // The tooltip shows after its delay: a text that was not there.
    QTRY_VERIFY(tooltipShown());
    saveScreenshot(QStringLiteral("controls-full-tooltip"));
    // Moves the pointer off the tile, onto the stage, so that the tooltip does not stand in the
    // pictures that follow.
    QTest::mouseMove(_window.get(), QPoint(5, 5));
    setBarWidth(900);
    saveScreenshot(QStringLiteral("controls-full-900"));
    setBarWidth(899);
    saveScreenshot(QStringLiteral("controls-collapsed-899"));
    setBarWidth(420);
    saveScreenshot(QStringLiteral("controls-collapsed-narrow"));
    test::clickCentre(item(QStringLiteral("compactButton_more")));
    // The settling time in saveScreenshot() also gives the sheet time to slide in, so no separate
    // wait for it is needed here.
    saveScreenshot(QStringLiteral("controls-overflow-open"));
    // Closes the sheet again before the full bar is photographed.
    QTest::keyClick(_window.get(), Qt::Key_Escape);
    // The longest labels of all four languages.
    _app->root().localization.setLocale(QStringLiteral("de"));
    // At 900 the full form has the least room, which is where long labels would first run out of
    // space. The width stays for the languages after this one.
    setBarWidth(900);
    saveScreenshot(QStringLiteral("controls-full-german"));
    _app->root().localization.setLocale(QStringLiteral("es"));
    saveScreenshot(QStringLiteral("controls-full-spanish"));
    _app->root().localization.setLocale(QStringLiteral("tr"));
    saveScreenshot(QStringLiteral("controls-full-turkish"));
}

} // namespace corvane

// The classes with Q_OBJECT are defined in this .cpp and not in a header, so the moc file has to
// be included here, after their definitions.
QTEST_MAIN(corvane::TestMeetingControlsUi)
#include "test_meeting_controls_ui.moc"
