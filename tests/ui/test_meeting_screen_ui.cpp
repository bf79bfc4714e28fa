// The meeting screen in the real application window, in a room of the bundled server
// with `corvane-cli join` peers sending the test camera: the grid as peers arrive, a
// muted peer, the spotlight, a shared screen with the strip, the chat dock, both forms
// of the control bar, departures, and leaving. Then what the screen shows when the
// conference drops, gives up, or finds its room gone.
#include "app/meeting_screen.h"
#include "support/cli_peer.h"
#include "support/signal_server.h"
#include "support/ui_fixtures.h"
#include "support/ui_window.h"

#include <QJsonObject>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace corvane {

using namespace std::chrono_literals;

namespace {

constexpr int mediaLimitMs = 60000;

// A peer that sends the test camera and microphone and receives nobody: five peers
// decoding each other would take more than this machine has.
std::unique_ptr<test::CliPeer> sendingPeer(const QString &roomId, const QString &name)
{
    return std::make_unique<test::CliPeer>(QStringLiteral(CORVANE_CLI), roomId, name,
                                           QStringList{QStringLiteral("--fake-media"), QStringLiteral("--send-only")});
}

} // namespace

class TestMeetingScreenUi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void aMeetingWithPeers();
    void connectionTrouble();

private:
    // Opens a meeting of its own, alone, and waits for the own camera's picture.
    void joinAlone();
    // Some visible text of the window, popups included, holds `part`.
    bool showsText(const QString &part) const;
    QList<QQuickItem *> visibleItems(const QString &objectName) const;
    QQuickItem *item(const QString &objectName) const;
    void saveScreenshot(const QString &name);
    // The remote participants whose renderer has had no picture yet.
    QString withoutVideo() const;

    std::unique_ptr<test::ApplicationUnderTest> _app;
    QQuickWindow *_window = nullptr;
    MeetingScreenState *_meeting = nullptr;
};

void TestMeetingScreenUi::initTestCase()
{
    _app = std::make_unique<test::ApplicationUnderTest>();
    _app->showMainWindow(QSize(1280, 820));
    _window = _app->mainWindow();
}

void TestMeetingScreenUi::cleanupTestCase()
{
    _window = nullptr;
    _app.reset();
}

QList<QQuickItem *> TestMeetingScreenUi::visibleItems(const QString &objectName) const
{
    return test::visibleItemsNamed(_window, objectName);
}

QQuickItem *TestMeetingScreenUi::item(const QString &objectName) const
{
    return test::visibleItemNamed(_window, objectName);
}

// Animations (sheets, the dock, the stage's inset) finish first.
void TestMeetingScreenUi::saveScreenshot(const QString &name)
{
    test::saveScreenshot(_window, name, 600ms);
}

QString TestMeetingScreenUi::withoutVideo() const
{
    QStringList names;
    const QList<Participant *> entries = _meeting->participants()->entries();
    for (qsizetype i = 1; i < entries.size(); ++i) {
        if (!entries.at(i)->renderer() || entries.at(i)->renderer()->frameWidth() == 0)
            names << entries.at(i)->name();
    }
    return names.join(QStringLiteral(", "));
}

void TestMeetingScreenUi::aMeetingWithPeers()
{
    const QString roomId = test::createRoom();
    QVERIFY(!roomId.isEmpty());
    _app->root().myApp.openMeeting(roomId, QStringLiteral("Ada Lovelace"), _app->root().services.create());
    QTRY_VERIFY(_meeting = _window->findChild<MeetingScreenState *>());
    QTRY_VERIFY_WITH_TIMEOUT(_meeting->localRenderer()->frameWidth() > 0, mediaLimitMs);
    QVERIFY(item(QStringLiteral("selfView")));
    saveScreenshot(QStringLiteral("meeting-alone"));

    std::vector<std::unique_ptr<test::CliPeer>> peers;
    const QStringList names{QStringLiteral("Bea Kim"), QStringLiteral("Cem Aydin"), QStringLiteral("Dana Ruiz"),
                            QStringLiteral("Eli Stone"), QStringLiteral("Fay Wong")};
    for (const QString &name : names) {
        peers.push_back(sendingPeer(roomId, name));
        QVERIFY(!peers.back()->waitFor(QStringLiteral("joined")).isEmpty());
        const int present = int(peers.size());
        QTRY_COMPARE_WITH_TIMEOUT(_meeting->participants()->count(), present + 1, mediaLimitMs);
        // Pictures are awaited where they are looked at: each wait for a first key
        // frame costs seconds on a busy machine.
        if (present == 1 || present == 2 || present == 5) {
            QTRY_COMPARE_WITH_TIMEOUT(withoutVideo(), QString(), mediaLimitMs);
            QTRY_COMPARE(visibleItems(QStringLiteral("gridTile")).size(), present);
            saveScreenshot(QStringLiteral("grid-%1").arg(present));
        }
    }

    // A peer turns the microphone off: its tile shows the badge.
    peers.at(1)->send({{QStringLiteral("cmd"), QStringLiteral("microphone")}, {QStringLiteral("enabled"), false}});
    Participant *cem = _meeting->participants()->entries().at(2);
    QTRY_VERIFY_WITH_TIMEOUT(cem->isMuted(), mediaLimitMs);

    // The test microphones tick: a speaking participant's tile shows the ring, and the
    // muted one never speaks. (How speaking comes and goes is test_cli's and
    // test_speaking's: here only that the tiles show it.)
    QSignalSpy cemSpeaking(cem, &Participant::speakingChanged);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleItems(QStringLiteral("tileSpeakingRing")).isEmpty(), mediaLimitMs);
    QVERIFY(!cem->isSpeaking());
    QCOMPARE(cemSpeaking.size(), 0);

    // A tap on a tile opens its actions; the pin puts it in the spotlight.
    QList<QQuickItem *> tiles = visibleItems(QStringLiteral("gridTile"));
    test::clickCentre(tiles.first());
    QTRY_VERIFY(item(QStringLiteral("pinButton")));
    // The sheet rises into place first: a click before lands where its button was.
    QObject *actions = qmlContext(item(QStringLiteral("pinButton")))->objectForName(QStringLiteral("sheet"));
    QVERIFY(actions);
    QTRY_VERIFY(actions->property("opened").toBool());
    test::clickCentre(item(QStringLiteral("pinButton")));
    QTRY_COMPARE(_meeting->stage(), MeetingStage::Spotlight);
    QTRY_VERIFY(item(QStringLiteral("spotlightTile")));
    saveScreenshot(QStringLiteral("spotlight"));

    // A shared screen takes the stage, with everyone else in the strip.
    peers.at(2)->send({{QStringLiteral("cmd"), QStringLiteral("screenShare")}, {QStringLiteral("enabled"), true}});
    QTRY_COMPARE_WITH_TIMEOUT(_meeting->stage(), MeetingStage::RemoteScreenShare, mediaLimitMs);
    QCOMPARE(_meeting->activeRemoteScreenSharer()->name(), names.at(2));
    QTRY_COMPARE(visibleItems(QStringLiteral("stripTile")).size(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(withoutVideo(), QString(), mediaLimitMs);
    saveScreenshot(QStringLiteral("remote-screen-share"));

    // The chat dock narrows the stage; the control bar follows at once.
    QMetaObject::invokeMethod(_meeting, "_toggleChatDock");
    QTRY_VERIFY(item(QStringLiteral("chatPanel")));
    saveScreenshot(QStringLiteral("chat-open"));
    QQuickItem *stageArea = item(QStringLiteral("stageArea"));
    QTRY_COMPARE(stageArea->width(), _window->width() - 12.0 - 304.0);
    QMetaObject::invokeMethod(_meeting, "_toggleChatDock");
    QTRY_COMPARE(stageArea->width(), _window->width() - 24.0);

    // The control bar is inset 12 on both sides: these windows give it 899 and 900.
    for (const int barWidth : {899, 900}) {
        _window->resize(barWidth + 24, 820);
        QTRY_COMPARE(item(QStringLiteral("meetingControls"))->width(), qreal(barWidth));
        saveScreenshot(QStringLiteral("controls-%1").arg(barWidth));
    }
    _window->resize(1280, 820);

    // Departures take exactly the leaving participants' tiles away.
    peers.at(2)->leave();
    QTRY_COMPARE_WITH_TIMEOUT(_meeting->participants()->count(), 5, mediaLimitMs);
    QTRY_COMPARE(_meeting->stage(), MeetingStage::Spotlight);
    peers.at(0)->leave();
    QTRY_COMPARE_WITH_TIMEOUT(_meeting->participants()->count(), 4, mediaLimitMs);
    QTRY_COMPARE(_meeting->stage(), MeetingStage::Grid);
    QTRY_COMPARE(visibleItems(QStringLiteral("gridTile")).size(), 3);
    saveScreenshot(QStringLiteral("after-departures"));

    // The end button leaves: back to the start, the meeting released.
    const QPointer<MeetingScreenState> meeting(_meeting);
    test::clickCentre(item(QStringLiteral("endButton")));
    QTRY_VERIFY(!meeting);
    QTRY_VERIFY(item(QStringLiteral("createButton")));
}

void TestMeetingScreenUi::joinAlone()
{
    const QString roomId = test::createRoom();
    QVERIFY(!roomId.isEmpty());
    _app->root().myApp.openMeeting(roomId, QStringLiteral("Ada Lovelace"), _app->root().services.create());
    QTRY_VERIFY(_meeting = _window->findChild<MeetingScreenState *>());
    QTRY_VERIFY_WITH_TIMEOUT(_meeting->localRenderer()->frameWidth() > 0, mediaLimitMs);
    test::waitForSettledPage(_window);
}

bool TestMeetingScreenUi::showsText(const QString &part) const
{
    const QList<QQuickItem *> items = test::windowItems(_window);
    return std::any_of(items.cbegin(), items.cend(), [&](const QQuickItem *item) {
        return item->isVisible() && item->property("text").toString().contains(part);
    });
}

void TestMeetingScreenUi::connectionTrouble()
{
    joinAlone();
    QVERIFY(!item(QStringLiteral("reconnectingPill")));

    // The conference drops: the top bar says so, and for how long, on the meeting's clock.
    _meeting->_handleConnectionChanged(ConnectionEvent::reconnecting());
    QTRY_VERIFY(item(QStringLiteral("reconnectingPill")));
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("reconnectingDuration"))->property("text") != QStringLiteral("00:00"),
                             20000);
    QVERIFY(item(QStringLiteral("reconnectingLabel")));
    saveScreenshot(QStringLiteral("reconnecting"));
    // Narrow, the pill keeps only its icon and the time.
    _window->resize(600, 820);
    QTRY_VERIFY(!item(QStringLiteral("reconnectingLabel")));
    QVERIFY(item(QStringLiteral("reconnectingDuration")));
    saveScreenshot(QStringLiteral("reconnecting-compact"));
    // The longest label, German's, in a bar just wider than the compact one: the pill
    // drops its label rather than cover the room chip.
    _app->root().localization.setLocale(QStringLiteral("de"));
    _window->resize(800, 820);
    QQuickItem *chip = item(QStringLiteral("titleChip"));
    QQuickItem *pill = item(QStringLiteral("reconnectingPill"));
    QTRY_VERIFY(!item(QStringLiteral("reconnectingLabel")));
    QTRY_VERIFY(pill->x() >= chip->x() + chip->width());
    QVERIFY(chip->width() >= chip->property("minimumWidth").toReal());
    saveScreenshot(QStringLiteral("reconnecting-de-800"));
    _app->root().localization.setLocale(QStringLiteral("en"));
    _window->resize(1280, 820);

    // Back in the room: the pill goes.
    _meeting->_handleConnectionChanged(ConnectionEvent::rejoined(0));
    QTRY_VERIFY(!item(QStringLiteral("reconnectingPill")));

    // Recovery gives up: the meeting stays, under a banner whose button leaves.
    _meeting->_handleConnectionChanged(ConnectionEvent::reconnecting());
    const QString gaveUp = QStringLiteral("The server did not answer for 2 minutes.");
    _meeting->_handleConnectionChanged(ConnectionEvent::lost(gaveUp, false));
    QTRY_VERIFY(item(QStringLiteral("connectionLostBanner")));
    QVERIFY(!item(QStringLiteral("reconnectingPill")));
    QVERIFY(showsText(gaveUp));
    saveScreenshot(QStringLiteral("connection-lost"));
    _window->resize(600, 820);
    saveScreenshot(QStringLiteral("connection-lost-compact"));
    _window->resize(1280, 820);
    QPointer<MeetingScreenState> meeting(_meeting);
    test::clickCentre(item(QStringLiteral("connectionLostLeaveButton")));
    QTRY_VERIFY(!meeting);
    QTRY_VERIFY(item(QStringLiteral("createButton")));

    // The room is gone: the meeting ends at once, with a notice that says why.
    joinAlone();
    meeting = _meeting;
    _meeting->_handleConnectionChanged(
        ConnectionEvent::lost(QStringLiteral("The room has expired."), true));
    QTRY_VERIFY(!meeting);
    QTRY_VERIFY(item(QStringLiteral("createButton")));
    QTRY_VERIFY(showsText(QStringLiteral("The meeting has ended: The room has expired.")));
    saveScreenshot(QStringLiteral("meeting-ended"));
}

} // namespace corvane

QTEST_MAIN(corvane::TestMeetingScreenUi)
#include "test_meeting_screen_ui.moc"
