// The meeting screen's state: the stage computations, the roster as a list model,
// stream assembly driven through the conference callbacks with real captured tracks,
// and what the screen says when the connection drops or a local track ends.
#include "app/meeting_screen.h"
#include "platform/webrtc/media_devices.h"
#include "support/run_task.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

namespace corvane {

using webrtc::StreamPtr;
using webrtc::TrackPtr;

// The fake devices, the server address and the list of captured tracks are shared by the test
// functions; a test that needs a screen builds its own. The layout tests call static functions and
// need no screen. The others call the screen's handlers directly, in the place of a server.
class TestMeetingScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void elapsedText_data();
    void elapsedText();
    void spotlightHeight_data();
    void spotlightHeight();
    void gridColumns_data();
    void gridColumns();
    void stripLayout_data();
    void stripLayout();
    void stageChoice_data();
    void stageChoice();

    void failedJoinShowsOneNoticeAndTurnsTheCameraOff();
    void mediaStateReportsKeepOneEntryPerId();
    void departuresRemoveOnlyKnownRemoteEntries();
    void screenShareReportsCloseTheWhiteboard();
    void pinsAndSharesChooseTheStage();

    void audioThenVideoBuildOneStream();
    void audioAfterVideoTakesTheReportedMicrophoneState_data();
    void audioAfterVideoTakesTheReportedMicrophoneState();
    void aNewVideoTrackReplacesTheOldOne();
    void backToBackUpdatesShareOneRenderer();
    void aReportWhileAnUpdateIsQueuedJoinsThatEntry();
    void aDepartureWhileTheFirstUpdateWaitsReleasesEverything();
    void nothingOfAParticipantWhoLeftComesBack_data();
    void nothingOfAParticipantWhoLeftComesBack();
    void newConsumersAfterARejoinSwapTracksInTheSameTile();
    void localAndLoopbackStreams();
    void leavingReleasesEveryParticipant();

    void reconnectingCountsUntilRejoined();
    void lostEndsTheMeetingOrLeavesABanner_data();
    void lostEndsTheMeetingOrLeavesABanner();
    void aLocalTrackThatEndsTurnsItsControlOff_data();
    void aLocalTrackThatEndsTurnsItsControlOff();

private:
    // A started screen whose service cannot reach any server.
    std::unique_ptr<MeetingScreenState> startedScreen();
    // One captured track of each kind, fresh each call.
    std::pair<TrackPtr, TrackPtr> capture();
    static StreamPtr streamOf(const QList<TrackPtr> &tracks);
    static void deliver(MeetingScreenState &screen, const StreamPtr &stream, const QString &peerId,
                        const QString &kind, int rotation = 0, std::optional<QString> name = QStringLiteral("Bea"));
    // Makes the next stream update of `peerId` wait until the returned marker completes,
    // as if an earlier update of theirs were still running.
    static OnceResult<bool> holdUpdates(MeetingScreenState &screen, const QString &peerId);

    // Handed to each service as a pointer, so it has to outlive the screens. They are local to the
    // test functions, while this is a member of the test object.
    webrtc::MediaDevices _devices{webrtc::FakeMedia::Working};
    // Port 1 on the own machine refuses a connection without any network, so a join started by a
    // test fails by itself.
    const SignalServerConfig _unreachable{QUrl(QStringLiteral("http://127.0.0.1:1")), {}};
    // Tracks handed out by capture and not yet stopped. Holding them here keeps them alive after a
    // screen has let go of its streams.
    QList<TrackPtr> _tracks;
};

void TestMeetingScreen::initTestCase()
{
    // The roster's data() hands its entries out as Participant * inside a QVariant, and this
    // registers that type.
    qRegisterMetaType<Participant *>();
}

// Runs after each test function and each table row, also when a check failed and left the test
// early, so a capture does not run on into the next test.
void TestMeetingScreen::cleanup()
{
    // The list is emptied before the loop starts and the old content is walked as a separate
    // object. Running a task can process events, and nothing done there can disturb the iteration
    // or stop a track twice.
    for (const TrackPtr &track : std::exchange(_tracks, {}))
        test::runTask(track->stop());
}

// Room, name and service are set before start(), which begins to join with them. The screen takes
// over the service: leavingReleasesEveryParticipant checks that it goes when the screen does. The
// join cannot succeed, so what the tests see comes from the handlers they call.
std::unique_ptr<MeetingScreenState> TestMeetingScreen::startedScreen()
{
    auto screen = std::make_unique<MeetingScreenState>();
    screen->setRoomId(QStringLiteral("room1"));
    screen->setParticipantName(QStringLiteral("Ada Lovelace"));
    screen->setService(new MediasoupService(_unreachable, &_devices));
    screen->start();
    return screen;
}

std::pair<TrackPtr, TrackPtr> TestMeetingScreen::capture()
{
    // Runs the coroutine to its end and yields either a value or the text of the failure.
    const auto captured = test::runTask(
        _devices.getUserMedia({{QStringLiteral("audio"), true}, {QStringLiteral("video"), true}}));
    // QVERIFY returns from the function without a value, so it cannot be used in one that has a
    // result; a failed capture ends the process instead.
    if (!captured.value)
        qFatal("fake capture failed: %s", qPrintable(captured.failure));
    const StreamPtr stream = *captured.value;
    // Noted before the tracks are handed out, so cleanup stops them however the test ends.
    _tracks << stream->tracks();
    return {stream->audioTracks().first(), stream->videoTracks().first()};
}

// Stands in for a stream as it arrives from a consumer. It holds the given tracks themselves, not
// copies, so a test can later compare the tracks in the screen's stream with those it captured.
// The id is the same for each stream, unlike the "participant-..." id of the stream the screen
// assembles.
StreamPtr TestMeetingScreen::streamOf(const QList<TrackPtr> &tracks)
{
    auto stream = std::make_shared<webrtc::MediaStream>(QStringLiteral("consumer"));
    for (const TrackPtr &track : tracks)
        stream->addTrack(track);
    return stream;
}

// Hands one remote stream to the screen and waits until that update is finished, so the caller can
// check the outcome on the next line.
void TestMeetingScreen::deliver(MeetingScreenState &screen, const StreamPtr &stream, const QString &peerId,
                                const QString &kind, int rotation, std::optional<QString> name)
{
    const auto outcome = test::runTask(screen._handleRemoteStream(stream, peerId, std::move(name), rotation, kind));
    // A failure here is recorded but leaves just this helper; the calling test goes on to its next
    // line.
    QVERIFY2(outcome.value, qPrintable(outcome.failure));
}

// Must be called before the update that is to wait. The map and the caller hold copies of one
// marker, so completing the returned copy releases the update that found the other in the map.
// Until then a test can slip reports or a departure in between.
OnceResult<bool> TestMeetingScreen::holdUpdates(MeetingScreenState &screen, const QString &peerId)
{
    OnceResult<bool> running;
    screen._pendingStreamUpdates.insert(peerId, running);
    return running;
}

void TestMeetingScreen::elapsedText_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    // Below 3600 seconds the text is minutes and seconds; from there on hours come in front. 3661
    // is 1 * 3600 + 1 * 60 + 1 and gives 01:01:01. Hours neither wrap at a day nor stop at two
    // digits: 360000 / 3600 = 100.
    QTest::newRow("start") << 0 << "00:00";
    QTest::newRow("under a minute") << 59 << "00:59";
    QTest::newRow("a minute and one") << 61 << "01:01";
    QTest::newRow("last before an hour") << 3599 << "59:59";
    QTest::newRow("an hour") << 3600 << "01:00:00";
    QTest::newRow("hour, minute, second") << 3661 << "01:01:01";
    QTest::newRow("a hundred hours") << 360000 << "100:00:00";
}

void TestMeetingScreen::elapsedText()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(MeetingScreenState::_formatElapsed(seconds), text);
}

void TestMeetingScreen::spotlightHeight_data()
{
    QTest::addColumn<qreal>("width");
    QTest::addColumn<qreal>("height");
    QTest::addColumn<qreal>("windowHeight");
    QTest::addColumn<qreal>("expected");
    // Infinity is what the height is when nothing limits it.
    const qreal unbounded = std::numeric_limits<qreal>::infinity();
    // 1000 wide at 16:9 would be 562.5 high, but 80 % of 600 allows 480.
    QTest::newRow("wide: 16:9 under the 80 % cap") << 1000.0 << 600.0 << 800.0 << 480.0;
    // A narrow stage may use 88 % of its height: 0.88 * 900 = 792.
    QTest::newRow("narrow: upright picture, capped at 88 %") << 600.0 << 900.0 << 1000.0 << 792.0;
    // Half of the 500 high window is 250, raised to 320; that counts as the height, and the 80 %
    // cap gives 256.
    QTest::newRow("unbounded: half the window, at least 320") << 1000.0 << unbounded << 500.0 << 256.0;
    // The 562.5 of a 16:9 picture is less than 35 % of 2000, so the height becomes 700.
    QTest::newRow("wide and short: raised to 35 %") << 1000.0 << 2000.0 << 800.0 << 700.0;
    // Zero is handled like infinity: half of 1000 is 500, and 80 % of that is 400.
    QTest::newRow("zero height counts as unbounded") << 1000.0 << 0.0 << 1000.0 << 400.0;
}

void TestMeetingScreen::spotlightHeight()
{
    QFETCH(qreal, width);
    QFETCH(qreal, height);
    QFETCH(qreal, windowHeight);
    QFETCH(qreal, expected);
    QCOMPARE(MeetingStageLayout::spotlightHeight(width, height, windowHeight), expected);
}

void TestMeetingScreen::gridColumns_data()
{
    QTest::addColumn<int>("remote");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("alone") << 0 << 800.0 << 1;
    // The pairs give the number of other people, not of everyone. The columns step up at three and
    // at five others, and eight others still get three.
    for (const auto &[remote, columns] : {std::pair{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}})
        QTest::addRow("%d remote, 800 wide", remote) << remote << 800.0 << columns;
    // The two rows sit on either side of the width limit: six people get two columns at 599 and
    // the third one from 600 on.
    QTest::newRow("5 remote, 599 wide") << 5 << 599.0 << 2;
    QTest::newRow("5 remote, 600 wide") << 5 << 600.0 << 3;
}

void TestMeetingScreen::gridColumns()
{
    QFETCH(int, remote);
    QFETCH(qreal, width);
    QFETCH(int, columns);
    // The function counts everyone, the local person included, hence the added one: three others
    // make four people and two columns.
    QCOMPARE(MeetingStageLayout::gridColumnCount(remote + 1, width), columns);
}

void TestMeetingScreen::stripLayout_data()
{
    QTest::addColumn<qreal>("width");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<qreal>("edge");
    QTest::addColumn<qreal>("stripExtent");
    QTest::addColumn<QSizeF>("tile");
    // The widths sit on both sides of the limits 1200, 900 and 600. The strip is vertical from 900
    // upwards. Its extent is the tile's size across the strip plus 20: a vertical strip takes the
    // tile's width, 208 + 20 = 228, and a horizontal one its height, 168 + 20 = 188.
    QTest::newRow("1200") << 1200.0 << true << 20.0 << 228.0 << QSizeF(208, 132);
    QTest::newRow("1199") << 1199.0 << true << 16.0 << 196.0 << QSizeF(176, 116);
    QTest::newRow("900") << 900.0 << true << 16.0 << 196.0 << QSizeF(176, 116);
    QTest::newRow("899") << 899.0 << false << 16.0 << 188.0 << QSizeF(140, 168);
    QTest::newRow("600") << 600.0 << false << 16.0 << 188.0 << QSizeF(140, 168);
    QTest::newRow("599") << 599.0 << false << 16.0 << 156.0 << QSizeF(112, 136);
}

void TestMeetingScreen::stripLayout()
{
    QFETCH(qreal, width);
    QFETCH(bool, vertical);
    QFETCH(qreal, edge);
    QFETCH(qreal, stripExtent);
    QFETCH(QSizeF, tile);
    const ParticipantStripLayout layout = MeetingStageLayout::stripLayout(width);
    QCOMPARE(layout.vertical, vertical);
    QCOMPARE(layout.edgeDistance, edge);
    QCOMPARE(layout.stripExtent, stripExtent);
    QCOMPARE(QSizeF(layout.tileWidth(), layout.tileHeight()), tile);
}

void TestMeetingScreen::stageChoice_data()
{
    QTest::addColumn<bool>("localShare");
    QTest::addColumn<bool>("remoteShare");
    QTest::addColumn<bool>("whiteboard");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<MeetingStage::Kind>("stage");
    // Each row turns on one more flag and leaves the weaker ones on, so together the rows prove
    // the order: own share, remote share, whiteboard, pin, and the grid when nothing else applies.
    QTest::newRow("nothing") << false << false << false << false << MeetingStage::Grid;
    QTest::newRow("pinned") << false << false << false << true << MeetingStage::Spotlight;
    QTest::newRow("whiteboard over a pin") << false << false << true << true << MeetingStage::Whiteboard;
    QTest::newRow("remote share over the whiteboard") << false << true << true << true << MeetingStage::RemoteScreenShare;
    QTest::newRow("own share over everything") << true << true << true << true << MeetingStage::LocalScreenShare;
}

void TestMeetingScreen::stageChoice()
{
    QFETCH(bool, localShare);
    QFETCH(bool, remoteShare);
    QFETCH(bool, whiteboard);
    QFETCH(bool, pinned);
    QFETCH(MeetingStage::Kind, stage);
    QCOMPARE(MeetingStageLayout::chooseStage(localShare, remoteShare, whiteboard, pinned), stage);
}

void TestMeetingScreen::failedJoinShowsOneNoticeAndTurnsTheCameraOff()
{
    // Built by hand instead of through startedScreen, because the spy has to be connected before
    // start() to be sure of seeing the notice.
    auto screen = std::make_unique<MeetingScreenState>();
    QSignalSpy notices(screen.get(), &MeetingScreenState::noticeRequested);
    screen->setParticipantName(QStringLiteral("Ada"));
    screen->setService(new MediasoupService(_unreachable, &_devices));
    screen->start();
    // The camera counts as on right after start(), while the join is still running. This makes the
    // check after the failure meaningful.
    QVERIFY(screen->host()->videoEnabled());
    // The failure arrives through the event loop, so the test polls for it; 20 seconds is the
    // upper limit and not a fixed wait.
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 20000);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("app.error"));
    // The notice carries a text key and a map of values for it; the cause of the failure must be
    // in there and not be empty.
    QVERIFY(!notices.first().at(1).toMap().value(QStringLiteral("error")).toString().isEmpty());
    QVERIFY(!screen->host()->videoEnabled());
    QCOMPARE(screen->participants()->count(), 1);
    // Gives a second notice time to arrive. Without the wait the last check would pass before a
    // repeat could show up.
    QTest::qWait(200);
    QCOMPARE(notices.size(), 1);
}

// Covers what a state report may change. The arguments are id, name, muted, camera on, screen
// shared and rotation. A later report updates the state of an entry but leaves its name alone.
void TestMeetingScreen::mediaStateReportsKeepOneEntryPerId()
{
    const auto screen = startedScreen();
    ParticipantRoster *roster = screen->participants();
    // Follows the roster's signals through all changes below and fails the test if rows and
    // signals do not agree.
    QAbstractItemModelTester tester(roster, QAbstractItemModelTester::FailureReportingMode::QtTest);

    Participant *local = screen->host();
    QCOMPARE(local->socketId(), QStringLiteral("local"));
    QCOMPARE(local->name(), QStringLiteral("Ada Lovelace"));
    QCOMPARE(local->initials(), QStringLiteral("AL"));
    // The local colour is seeded with the name, while a remote entry further down gets its colour
    // from its id.
    QCOMPARE(local->color(), Participant::colorForSeed(QStringLiteral("Ada Lovelace")));

    // A report about "local" must not add an entry or override the local state: it says muted, and
    // the local microphone stays on.
    screen->_upsertParticipantMediaState(QStringLiteral("local"), QStringLiteral("X"), true, false, true, 90);
    QCOMPARE(roster->count(), 1);
    QVERIFY(!local->isMuted());

    // The first report fixes the name, trimmed of its blanks. The second one says "green" and is
    // heard for microphone, camera and rotation but not for the name. A name of one word gives its
    // first two letters as initials, so "blue" becomes BL.
    screen->_upsertParticipantMediaState(QStringLiteral("p1"), QStringLiteral("  blue "), true, false, false, 0);
    screen->_upsertParticipantMediaState(QStringLiteral("p1"), QStringLiteral("green"), false, true, false, 90);
    QCOMPARE(roster->count(), 2);
    Participant *blue = roster->entries().at(1);
    QCOMPARE(blue->name(), QStringLiteral("blue"));
    QCOMPARE(blue->initials(), QStringLiteral("BL"));
    QCOMPARE(blue->color(), Participant::colorForSeed(QStringLiteral("p1")));
    QVERIFY(!blue->isMuted());
    QVERIFY(blue->videoEnabled());
    QCOMPARE(blue->rotation(), 90);

    // Without a name the entry gets the guest text. No translation is in effect here, so its key
    // shows up as it is, and the initials ME come from that key.
    screen->_upsertParticipantMediaState(QStringLiteral("p2"), std::nullopt, false, true, false, 0);
    QCOMPARE(roster->entries().at(2)->name(), QStringLiteral("meeting.guest"));
    QCOMPARE(roster->entries().at(2)->initials(), QStringLiteral("ME"));
    QCOMPARE(roster->data(roster->index(2), ParticipantRoster::ParticipantRole).value<Participant *>(),
             roster->entries().at(2));
}

void TestMeetingScreen::departuresRemoveOnlyKnownRemoteEntries()
{
    const auto screen = startedScreen();
    ParticipantRoster *roster = screen->participants();
    QAbstractItemModelTester tester(roster, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto [audio, video] = capture();
    // p1 has a stream and a renderer that must be released, while p2 is known from a report alone.
    deliver(*screen, streamOf({audio, video}), QStringLiteral("p1"), QStringLiteral("video"));
    screen->_upsertParticipantMediaState(QStringLiteral("p2"), QStringLiteral("Cem"), false, true, false, 0);
    // These two handles watch without owning. A StreamPtr held here would keep the stream alive
    // and make the check at the end fail.
    const QPointer<webrtc::VideoRenderer> renderer = roster->find(QStringLiteral("p1"))->renderer();
    const std::weak_ptr<webrtc::MediaStream> stream = roster->find(QStringLiteral("p1"))->stream();
    QVERIFY(renderer && !stream.expired());

    // Neither the local entry nor an id that is not in the roster may be removed, so the count
    // stays at three: local, p1 and p2.
    for (const QString &ignored : {QStringLiteral("local"), QStringLiteral("nobody")}) {
        screen->_removeParticipant(ignored);
        QCOMPARE(roster->count(), 3);
    }
    screen->_removeParticipant(QStringLiteral("p1"));
    QCOMPARE(roster->count(), 2);
    QCOMPARE(roster->entries().at(1)->socketId(), QStringLiteral("p2"));
    // The renderer may be deleted later by the event loop and not inside the call, so the test
    // polls until the pointer is null.
    QTRY_VERIFY(!renderer);
    QVERIFY(stream.expired());
}

void TestMeetingScreen::screenShareReportsCloseTheWhiteboard()
{
    const auto screen = startedScreen();
    // From here on p1 is known to share, so the reports inside the loop bring no change of that
    // state. The whiteboard has to close on the report itself and not on a change.
    screen->_upsertParticipantMediaState(QStringLiteral("p1"), QStringLiteral("Bea"), false, true, true, 0);
    // Every report of a share closes it, also for someone already known to share.
    for (int round = 0; round < 2; ++round) {
        screen->_applyWhiteboardOpenState(true);
        QVERIFY(screen->isWhiteboardOpen());
        screen->_upsertParticipantMediaState(QStringLiteral("p1"), QStringLiteral("Bea"), false, true, true, 0);
        QVERIFY(!screen->isWhiteboardOpen());
    }
}

void TestMeetingScreen::pinsAndSharesChooseTheStage()
{
    const auto screen = startedScreen();
    for (const QString &id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        screen->_upsertParticipantMediaState(id, id, false, true, false, 0);
    // The local entry is first in the roster, so skipping one leaves the others in the order of
    // their arrival.
    const QList<Participant *> remote = screen->participants()->entries().mid(1);
    QCOMPARE(screen->stage(), MeetingStage::Grid);
    QCOMPARE(screen->gridParticipants(), remote);

    screen->_toggleParticipantPin(remote.at(0));
    // There is one pin at a time: pinning the second participant releases the first. The pinned
    // one moves to the spotlight and leaves the grid; pinning again takes the pin away and brings
    // the grid back.
    screen->_toggleParticipantPin(remote.at(1));
    QVERIFY(!remote.at(0)->isPinned());
    QCOMPARE(screen->stage(), MeetingStage::Spotlight);
    QCOMPARE(screen->pinnedParticipant(), remote.at(1));
    QCOMPARE(screen->gridParticipants(), (QList<Participant *>{remote.at(0), remote.at(2)}));
    screen->_toggleParticipantPin(remote.at(1));
    QCOMPARE(screen->stage(), MeetingStage::Grid);

    // A remote share takes the stage whatever was there, and its sharer leaves the strip because
    // the picture is already on the stage. A whiteboard is not on offer during that time.
    screen->_upsertParticipantMediaState(QStringLiteral("b"), QStringLiteral("b"), false, true, true, 0);
    QCOMPARE(screen->stage(), MeetingStage::RemoteScreenShare);
    QCOMPARE(screen->activeRemoteScreenSharer(), remote.at(1));
    QCOMPARE(screen->stripParticipants(), (QList<Participant *>{remote.at(0), remote.at(2)}));
    QVERIFY(!screen->isWhiteboardAvailable());

    // The own share wins over the remote one that is still running. The remote sharer is then no
    // longer on the stage and goes back into the strip with the others.
    screen->_handleLocalScreenShareStateChanged(true);
    QCOMPARE(screen->stage(), MeetingStage::LocalScreenShare);
    QCOMPARE(screen->stripParticipants(), remote);
}

void TestMeetingScreen::audioThenVideoBuildOneStream()
{
    const auto screen = startedScreen();
    QAbstractItemModelTester tester(screen->participants(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto [audio, video] = capture();

    // Audio alone is enough for an entry, its stream and its renderer, with the camera shown as
    // off. The name is trimmed here just as in a state report.
    deliver(*screen, streamOf({audio}), QStringLiteral("p1"), QStringLiteral("audio"), 0, QStringLiteral("  Bea Kim "));
    Participant *entry = screen->participants()->find(QStringLiteral("p1"));
    QVERIFY(entry);
    QCOMPARE(entry->name(), QStringLiteral("Bea Kim"));
    QVERIFY(!entry->isMuted());
    QVERIFY(!entry->videoEnabled());
    // The screen builds a stream of its own for each participant and moves arriving tracks into
    // it. The stream that came with the track is not the one shown.
    const StreamPtr assembled = entry->stream();
    QCOMPARE(assembled->id(), QStringLiteral("participant-p1"));
    webrtc::VideoRenderer *renderer = entry->renderer();
    QVERIFY(renderer);

    // The video has to join what the audio set up: same entry, same stream, same renderer. The
    // rotation is taken over, but the different name is ignored because the entry already has one.
    deliver(*screen, streamOf({video}), QStringLiteral("p1"), QStringLiteral("video"), 90, QStringLiteral("Other"));
    QCOMPARE(screen->participants()->count(), 2);
    QCOMPARE(entry->stream(), assembled);
    QCOMPARE(entry->renderer(), renderer);
    QCOMPARE(assembled->tracks(), (QList<TrackPtr>{audio, video}));
    QVERIFY(entry->videoEnabled());
    QVERIFY(!entry->isMuted());
    QCOMPARE(entry->rotation(), 90);
    QCOMPARE(entry->name(), QStringLiteral("Bea Kim"));

    // Video alone for a newcomer: no audio track, so shown as muted.
    deliver(*screen, streamOf({video}), QStringLiteral("p2"), QStringLiteral("video"));
    QVERIFY(screen->participants()->find(QStringLiteral("p2"))->isMuted());
}

void TestMeetingScreen::audioAfterVideoTakesTheReportedMicrophoneState_data()
{
    // An empty optional stands for a participant whose state has not been reported before the
    // tracks arrive.
    QTest::addColumn<std::optional<bool>>("reportedMuted");
    QTest::addColumn<bool>("muted");
    QTest::newRow("no report yet: on") << std::optional<bool>() << false;
    QTest::newRow("reported on") << std::optional<bool>(false) << false;
    QTest::newRow("reported off") << std::optional<bool>(true) << true;
}

void TestMeetingScreen::audioAfterVideoTakesTheReportedMicrophoneState()
{
    QFETCH(std::optional<bool>, reportedMuted);
    QFETCH(bool, muted);
    const auto screen = startedScreen();
    const auto [audio, video] = capture();
    // The report comes ahead of any track, so the screen has to keep the microphone state until
    // there is audio to apply it to.
    if (reportedMuted)
        screen->_upsertParticipantMediaState(QStringLiteral("p1"), QStringLiteral("Bea"), *reportedMuted, true, false, 0);
    deliver(*screen, streamOf({video}), QStringLiteral("p1"), QStringLiteral("video"));
    Participant *entry = screen->participants()->find(QStringLiteral("p1"));
    // With video alone the entry shows as muted even if the microphone was reported on. In the
    // "reported on" row this is true here and turns false once the audio has arrived.
    QVERIFY(entry->isMuted());
    deliver(*screen, streamOf({audio}), QStringLiteral("p1"), QStringLiteral("audio"));
    QCOMPARE(entry->isMuted(), muted);
}

void TestMeetingScreen::aNewVideoTrackReplacesTheOldOne()
{
    const auto screen = startedScreen();
    const auto [audio, video] = capture();
    // A second capture gives new track objects, which is what makes the video count as a
    // replacement. The audio is not needed, but capture returns both and cleanup stops both.
    const auto [unusedAudio, newVideo] = capture();
    deliver(*screen, streamOf({audio, video}), QStringLiteral("p1"), QStringLiteral("video"));
    Participant *entry = screen->participants()->find(QStringLiteral("p1"));
    const StreamPtr assembled = entry->stream();

    // Handing over the track that is already in the stream must not touch it, so the spy expects
    // no signal at all.
    QSignalSpy trackChanges(assembled.get(), &webrtc::MediaStream::tracksChanged);
    deliver(*screen, streamOf({video}), QStringLiteral("p1"), QStringLiteral("video"));
    QCOMPARE(trackChanges.size(), 0);

    // The new video takes the place of the old one instead of joining it, and the audio is left
    // where it was.
    deliver(*screen, streamOf({newVideo}), QStringLiteral("p1"), QStringLiteral("video"));
    QCOMPARE(assembled->tracks(), (QList<TrackPtr>{audio, newVideo}));

    // A screen share keeps the picture on and the camera's rotation as it was.
    entry->setScreenSharing(true);
    entry->setRotation(0);
    // The rotation of 270 that comes with this track is ignored because the entry is sharing its
    // screen.
    deliver(*screen, streamOf({video}), QStringLiteral("p1"), QStringLiteral("video"), 270);
    QVERIFY(entry->videoEnabled());
    QCOMPARE(entry->rotation(), 0);

    // Once audio is there, stream updates leave the reported microphone state alone.
    screen->_upsertParticipantMediaState(QStringLiteral("p1"), std::nullopt, true, true, true, 0);
    deliver(*screen, streamOf({newVideo}), QStringLiteral("p1"), QStringLiteral("video"));
    QVERIFY(entry->isMuted());
}

// Two updates for the same new participant overlap. Without the queue each could find no entry and
// create its own, with a second renderer.
void TestMeetingScreen::backToBackUpdatesShareOneRenderer()
{
    const auto screen = startedScreen();
    const auto [audio, video] = capture();
    // Keeps both updates waiting, so the second one is started before the first has done its work.
    OnceResult<bool> earlier = holdUpdates(*screen, QStringLiteral("p1"));
    // The lambda captures by reference and the running coroutine reads those captures through the
    // lambda object. It is therefore kept in a variable that outlives the task instead of being
    // called as a temporary.
    auto both = [&]() -> QCoro::Task<> {
        // The task starts to run when it is created and not when it is awaited, so it is already
        // waiting on the marker at this point.
        QCoro::Task<> first = screen->_handleRemoteStream(streamOf({audio}), QStringLiteral("p1"), QStringLiteral("Bea"),
                                                          0, QStringLiteral("audio"));
        QCoro::Task<> second = screen->_handleRemoteStream(streamOf({video}), QStringLiteral("p1"),
                                                           QStringLiteral("Bea"), 0, QStringLiteral("video"));
        // Comes after both calls. Completed any earlier, the first update could finish before the
        // second began, and the test would no longer cover the overlap.
        earlier.complete(true);
        co_await std::move(first);
        co_await std::move(second);
    };
    QVERIFY(test::runTask(both()).value);
    QCOMPARE(screen->participants()->count(), 2);
    Participant *entry = screen->participants()->find(QStringLiteral("p1"));
    QCOMPARE(entry->stream()->tracks(), (QList<TrackPtr>{audio, video}));
    QCOMPARE(entry->findChildren<webrtc::VideoRenderer *>().size(), 1);
    // The last update to finish has to clear the participant's place in the queue, or ids would
    // pile up there.
    QVERIFY(screen->_pendingStreamUpdates.isEmpty());
}

// A state report creates the entry while a stream update for the same id still waits. When the
// update resumes it must look the entry up again, not add a second one, and keep the name from the
// report.
void TestMeetingScreen::aReportWhileAnUpdateIsQueuedJoinsThatEntry()
{
    const auto screen = startedScreen();
    const auto [audio, video] = capture();
    OnceResult<bool> earlier = holdUpdates(*screen, QStringLiteral("p1"));
    auto racing = [&]() -> QCoro::Task<> {
        QCoro::Task<> update = screen->_handleRemoteStream(streamOf({audio, video}), QStringLiteral("p1"),
                                                           QStringLiteral("From stream"), 0, QStringLiteral("video"));
        // Runs between the start of the update and its release, so the roster gains the entry
        // behind the update's back.
        screen->_upsertParticipantMediaState(QStringLiteral("p1"), QStringLiteral("From report"), false, true, false, 0);
        earlier.complete(true);
        co_await std::move(update);
    };
    QVERIFY(test::runTask(racing()).value);
    QCOMPARE(screen->participants()->count(), 2);
    Participant *entry = screen->participants()->find(QStringLiteral("p1"));
    QCOMPARE(entry->name(), QStringLiteral("From report"));
    QVERIFY(entry->renderer());
    QCOMPARE(entry->stream()->tracks().size(), 2);
}

// Someone leaves while their first stream is still queued. The resumed update must neither add an
// entry nor leave a renderer behind.
void TestMeetingScreen::aDepartureWhileTheFirstUpdateWaitsReleasesEverything()
{
    const auto screen = startedScreen();
    const auto [audio, video] = capture();
    // Runs once for an id the roster does not know yet and once for one that is already listed. In
    // the first case there is no entry to remove, so the departure has to be remembered in another
    // way.
    for (const bool knownBefore : {false, true}) {
        const QString id = knownBefore ? QStringLiteral("known") : QStringLiteral("new");
        if (knownBefore)
            screen->_upsertParticipantMediaState(id, id, false, true, false, 0);
        OnceResult<bool> earlier = holdUpdates(*screen, id);
        // Counted before the update starts, since the screen already has renderers that belong to
        // no remote participant, such as the local one.
        int renderersBefore = screen->findChildren<webrtc::VideoRenderer *>().size();
        auto racing = [&]() -> QCoro::Task<> {
            QCoro::Task<> update = screen->_handleRemoteStream(streamOf({audio, video}), id, id, 0, QStringLiteral("video"));
            screen->_removeParticipant(id);
            earlier.complete(true);
            co_await std::move(update);
        };
        QVERIFY(test::runTask(racing()).value);
        QCOMPARE(screen->participants()->count(), 1);
        QVERIFY(!screen->participants()->find(id));
        QVERIFY(screen->_pendingStreamUpdates.isEmpty());
        // Deleting a renderer may take a turn of the event loop, so the count is polled until it
        // is back at its earlier value.
        QTRY_COMPARE(screen->findChildren<webrtc::VideoRenderer *>().size(), renderersBefore);
    }
}

void TestMeetingScreen::nothingOfAParticipantWhoLeftComesBack_data()
{
    QTest::addColumn<bool>("leftWhileAnUpdateWaited");
    QTest::newRow("left with no update under way") << false;
    // The departure is over and done with once the queue has drained; what comes after
    // it must still not bring them back.
    QTest::newRow("left while an update waited") << true;
}

// Once an id has left, late tracks and late reports for it must be dropped, whether or not an
// update was waiting when it left.
void TestMeetingScreen::nothingOfAParticipantWhoLeftComesBack()
{
    QFETCH(bool, leftWhileAnUpdateWaited);
    const auto screen = startedScreen();
    const auto [audio, video] = capture();
    const QString id = QStringLiteral("p1");
    const qsizetype renderersBefore = screen->findChildren<webrtc::VideoRenderer *>().size();
    if (leftWhileAnUpdateWaited) {
        OnceResult<bool> earlier = holdUpdates(*screen, id);
        auto racing = [&]() -> QCoro::Task<> {
            QCoro::Task<> update = screen->_handleRemoteStream(streamOf({audio}), id, id, 0, QStringLiteral("audio"));
            screen->_removeParticipant(id);
            earlier.complete(true);
            co_await std::move(update);
        };
        QVERIFY(test::runTask(racing()).value);
        // The queue is empty at this point, so a note of the departure kept just for the waiting
        // update would be gone. The late track below still has to be refused.
        QVERIFY(screen->_pendingStreamUpdates.isEmpty());
    } else {
        deliver(*screen, streamOf({audio}), id, QStringLiteral("audio"));
        QVERIFY(screen->participants()->find(id));
        screen->_removeParticipant(id);
    }

    // The consumer of their video was on its way; a report of their state came late.
    const StreamPtr late = streamOf({video});
    deliver(*screen, late, id, QStringLiteral("video"));
    screen->_upsertParticipantMediaState(id, QStringLiteral("Bea"), false, true, false, 0);
    QCOMPARE(screen->participants()->count(), 1);
    QVERIFY(!screen->participants()->find(id));
    QVERIFY(screen->_pendingStreamUpdates.isEmpty());
    QTRY_COMPARE(screen->findChildren<webrtc::VideoRenderer *>().size(), renderersBefore);
    // The one reference left is the test's own variable, so the screen has not kept the late
    // stream anywhere.
    QCOMPARE(late.use_count(), 1);

    // Someone who comes back has a new id, and a tile again.
    deliver(*screen, streamOf({audio, video}), QStringLiteral("p1-again"), QStringLiteral("video"));
    QCOMPARE(screen->participants()->count(), 2);
}

void TestMeetingScreen::newConsumersAfterARejoinSwapTracksInTheSameTile()
{
    const auto screen = startedScreen();
    const auto [audio, video] = capture();
    const auto [newAudio, newVideo] = capture();
    const QString id = QStringLiteral("p1");
    deliver(*screen, streamOf({audio}), id, QStringLiteral("audio"));
    deliver(*screen, streamOf({video}), id, QStringLiteral("video"));
    // Entry, renderer and stream are noted before the second round of tracks, since the test is
    // about these very objects staying in use.
    Participant *entry = screen->participants()->find(id);
    webrtc::VideoRenderer *renderer = entry->renderer();
    const StreamPtr assembled = entry->stream();

    // After a rejoin every producer of theirs comes again, through a new consumer each.
    deliver(*screen, streamOf({newAudio}), id, QStringLiteral("audio"));
    deliver(*screen, streamOf({newVideo}), id, QStringLiteral("video"));
    QCOMPARE(screen->participants()->count(), 2);
    QCOMPARE(screen->participants()->find(id), entry);
    QCOMPARE(entry->findChildren<webrtc::VideoRenderer *>(), QList<webrtc::VideoRenderer *>{renderer});
    QCOMPARE(entry->renderer(), renderer);
    QCOMPARE(entry->stream(), assembled);
    // The renderer stays connected to the assembled stream, so swapping tracks inside that stream
    // is enough to change the picture.
    QCOMPARE(renderer->sourceStream(), assembled);
    QCOMPARE(assembled->tracks(), (QList<TrackPtr>{newAudio, newVideo}));
    QVERIFY(entry->videoEnabled());
    QVERIFY(!entry->isMuted());
}

void TestMeetingScreen::localAndLoopbackStreams()
{
    const auto screen = startedScreen();
    const auto [audio, video] = capture();
    const StreamPtr local = streamOf({audio, video});
    // A stream under the id "loopback" is accepted without an error but must not produce a
    // participant.
    deliver(*screen, local, QStringLiteral("loopback"), QStringLiteral("video"));
    QCOMPARE(screen->participants()->count(), 1);

    deliver(*screen, local, QStringLiteral("local"), QStringLiteral("video"), 90);
    QCOMPARE(screen->participants()->count(), 1);
    // The local renderer shows the delivered stream itself; no stream is assembled for the local
    // person as there is for a remote one. Its rotation goes to the host entry.
    QCOMPARE(screen->localRenderer()->sourceStream(), local);
    QCOMPARE(screen->host()->rotation(), 90);
}

void TestMeetingScreen::leavingReleasesEveryParticipant()
{
    auto screen = startedScreen();
    const auto [audio, video] = capture();
    deliver(*screen, streamOf({audio, video}), QStringLiteral("p1"), QStringLiteral("video"));
    deliver(*screen, streamOf({video}), QStringLiteral("p2"), QStringLiteral("video"));
    // Pointers and weak references, so the lists do not themselves keep alive what the test
    // expects to be released.
    QList<QPointer<webrtc::VideoRenderer>> renderers;
    QList<std::weak_ptr<webrtc::MediaStream>> streams;
    for (Participant *entry : screen->participants()->entries().mid(1)) {
        renderers << entry->renderer();
        streams << entry->stream();
    }
    QSignalSpy leaving(screen.get(), &MeetingScreenState::leaveRequested);
    // Leaving asks for the screen to be closed but does not destroy it; the test does that further
    // down.
    screen->_leaveMeeting();
    QCOMPARE(leaving.size(), 1);

    // A late update for a participant after the screen went away changes nothing.
    OnceResult<bool> earlier = holdUpdates(*screen, QStringLiteral("p3"));
    // The update starts while the screen exists and waits on the marker, so it is still suspended
    // when the screen is destroyed.
    QCoro::Task<> late = screen->_handleRemoteStream(streamOf({video}), QStringLiteral("p3"), std::nullopt, 0,
                                                     QStringLiteral("video"));
    const QPointer<MediasoupService> service = screen->service();
    screen.reset();
    // Shows that the service goes together with the screen that was given it.
    QVERIFY(!service);
    // Resumes the update with the screen already gone. It has to notice this before it touches any
    // member, and still finish without a failure.
    earlier.complete(true);
    QVERIFY(test::runTask(std::move(late)).value);
    QTRY_VERIFY(std::all_of(renderers.cbegin(), renderers.cend(), [](const auto &renderer) { return !renderer; }));
    for (const auto &stream : streams)
        QVERIFY(stream.expired());
}

void TestMeetingScreen::reconnectingCountsUntilRejoined()
{
    const auto screen = startedScreen();
    QSignalSpy reconnecting(screen.get(), &MeetingScreenState::isReconnectingChanged);
    QSignalSpy time(screen.get(), &MeetingScreenState::reconnectingTextChanged);
    QSignalSpy notices(screen.get(), &MeetingScreenState::noticeRequested);
    QVERIFY(!screen->isReconnecting());

    screen->_handleConnectionChanged(ConnectionEvent::reconnecting());
    QVERIFY(screen->isReconnecting());
    QCOMPARE(screen->reconnectingText(), QStringLiteral("00:00"));
    QCOMPARE(reconnecting.size(), 1);
    // The screen's own time of the drop serves as the base, so the clock can be moved by hand and
    // the test need not wait a minute.
    const qint64 droppedAt = screen->_reconnectingSinceMs;

    // 65.1 and 65.9 seconds both show as 01:05 because parts of a second are cut off. The text
    // changes once, and so there is one signal for two ticks.
    screen->_updateClock(droppedAt + 65'100);
    screen->_updateClock(droppedAt + 65'900);
    QCOMPARE(screen->reconnectingText(), QStringLiteral("01:05"));
    QCOMPARE(time.size(), 1);

    // A rejoin that fails while still down: the time runs on from the first drop.
    screen->_handleConnectionChanged(ConnectionEvent::reconnecting());
    // 70 seconds after the first drop give 01:10, and a repeated event while already reconnecting
    // raises no further change signal.
    screen->_updateClock(droppedAt + 70'000);
    QCOMPARE(screen->reconnectingText(), QStringLiteral("01:10"));
    QCOMPARE(reconnecting.size(), 1);

    screen->_handleConnectionChanged(ConnectionEvent::rejoined(0));
    QVERIFY(!screen->isReconnecting());
    QCOMPARE(reconnecting.size(), 2);
    time.clear();
    // Once rejoined, the clock goes on ticking for the meeting but must leave the reconnecting
    // text alone.
    screen->_updateClock(droppedAt + 75'000);
    QCOMPARE(time.size(), 0);

    // The next drop counts from zero again.
    screen->_handleConnectionChanged(ConnectionEvent::reconnecting());
    QCOMPARE(screen->reconnectingText(), QStringLiteral("00:00"));
    QVERIFY(!screen->isConnectionLost());
    QCOMPARE(notices.size(), 0);
}

void TestMeetingScreen::lostEndsTheMeetingOrLeavesABanner_data()
{
    QTest::addColumn<bool>("roomGone");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("leaves");
    QTest::addColumn<QString>("noticeKey");
    QTest::addColumn<QVariantMap>("noticeArguments");
    QTest::addColumn<QString>("bannerReason");
    const QString expired = QStringLiteral("The room has expired.");
    const QString gaveUp = QStringLiteral("The server did not answer for 2 minutes.");
    QTest::newRow("room gone") << true << expired << true << "meeting.connection.ended_because"
                               << QVariantMap{{QStringLiteral("reason"), expired}} << QString();
    // A reason made of blanks counts as none, so the notice uses the key without a placeholder and
    // carries no arguments.
    QTest::newRow("room gone, no reason") << true << " " << true << "meeting.connection.ended" << QVariantMap()
                                          << QString();
    // When recovery gives up but the room still exists, the screen stays: no notice and no request
    // to leave, but a banner with the reason.
    QTest::newRow("recovery gave up") << false << gaveUp << false << QString() << QVariantMap() << gaveUp;
}

void TestMeetingScreen::lostEndsTheMeetingOrLeavesABanner()
{
    QFETCH(bool, roomGone);
    QFETCH(QString, error);
    QFETCH(bool, leaves);
    QFETCH(QString, noticeKey);
    QFETCH(QVariantMap, noticeArguments);
    QFETCH(QString, bannerReason);
    const auto screen = startedScreen();
    QSignalSpy leaving(screen.get(), &MeetingScreenState::leaveRequested);
    QSignalSpy notices(screen.get(), &MeetingScreenState::noticeRequested);
    QSignalSpy banner(screen.get(), &MeetingScreenState::connectionLostChanged);
    // A lost connection follows a phase of reconnecting, so the test also covers that this phase
    // ends.
    screen->_handleConnectionChanged(ConnectionEvent::reconnecting());

    screen->_handleConnectionChanged(ConnectionEvent::lost(error, roomGone));
    QCOMPARE(leaving.size(), leaves ? 1 : 0);
    QCOMPARE(notices.size(), noticeKey.isEmpty() ? 0 : 1);
    if (!noticeKey.isEmpty()) {
        QCOMPARE(notices.first().at(0).toString(), noticeKey);
        QCOMPARE(notices.first().at(1).toMap(), noticeArguments);
    }
    QCOMPARE(screen->isConnectionLost(), !bannerReason.isEmpty());
    QCOMPARE(screen->connectionLostReason(), bannerReason);
    // An empty reason in the table means that no banner is expected, and then its change signal
    // must not fire either.
    QCOMPARE(banner.size(), bannerReason.isEmpty() ? 0 : 1);
    if (!roomGone)
        QVERIFY(!screen->isReconnecting());
}

void TestMeetingScreen::aLocalTrackThatEndsTurnsItsControlOff_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("noticeKey");
    QTest::newRow("camera") << "camera" << "meeting.track_ended.camera";
    QTest::newRow("microphone") << "microphone" << "meeting.track_ended.microphone";
    QTest::newRow("screen") << "screen" << "meeting.track_ended.screen";
    // A source the screen does not know changes nothing and shows no notice, which the empty key
    // stands for.
    QTest::newRow("unknown source") << "printer" << QString();
}

void TestMeetingScreen::aLocalTrackThatEndsTurnsItsControlOff()
{
    QFETCH(QString, source);
    QFETCH(QString, noticeKey);
    const auto screen = startedScreen();
    Participant *local = screen->host();
    // Camera, microphone, screen share and a rotation are all set first, so the checks show that
    // the ended track turns off its own control and leaves the others as they were.
    local->setVideoEnabled(true);
    local->setRotation(90);
    local->setMuted(false);
    screen->_handleLocalScreenShareStateChanged(true);
    QSignalSpy notices(screen.get(), &MeetingScreenState::noticeRequested);

    screen->_handleLocalTrackEnded(source);
    QCOMPARE(local->videoEnabled(), source != QLatin1String("camera"));
    // The rotation belongs to the camera picture, so it goes back to 0 with the camera and stays
    // at 90 in the other rows.
    QCOMPARE(local->rotation(), source == QLatin1String("camera") ? 0 : 90);
    QCOMPARE(local->isMuted(), source == QLatin1String("microphone"));
    QCOMPARE(screen->isLocalScreenSharing(), source != QLatin1String("screen"));
    // With nothing shared, pinned or drawn the stage falls back to the grid; for the other sources
    // the share keeps it.
    QCOMPARE(screen->stage(), source == QLatin1String("screen") ? MeetingStage::Grid : MeetingStage::LocalScreenShare);
    QCOMPARE(notices.size(), noticeKey.isEmpty() ? 0 : 1);
    if (!noticeKey.isEmpty())
        QCOMPARE(notices.first().at(0).toString(), noticeKey);
}

} // namespace corvane

// Provides the application object whose event loop the tasks and the polling checks run on.
QTEST_MAIN(corvane::TestMeetingScreen)
#include "test_meeting_screen.moc"
