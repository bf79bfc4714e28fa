/*
 * Checks how a meeting's control bar is derived from its state: which actions it offers, with what
 * icon, text, colour and badge, and which signal a press sends. A data function fills a table with
 * inputs and expected results, and the test of the same name feeds each row into a fresh view
 * model and compares what the model reports. The state goes in through apply, which sets all eight
 * flags, and actions come back out as plain strings or are picked by type. The last test checks
 * that setting a flag to the value it already has raises no change signal.
 */
#include "presentation/controls/meeting_controls_view_model.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvane {

namespace {

using Type = MeetingControlActionType;

// The flags of one meeting state, in the order of the bar's inputs.
struct Flags {
    // The defaults stand for someone alone with microphone and camera on, so a table row sets just
    // the flags that differ from that.
    bool muted = false;
    bool videoEnabled = true;
    bool screenSharing = false;
    bool whiteboardOpen = false;
    bool whiteboardAvailable = false;
    bool recording = false;
    int participantCount = 1;
    bool chatOpen = false;
};

} // namespace
} // namespace corvane

// Lets Flags travel through a test table column. The macro specialises a Qt template and so stands
// at global scope, which is why the namespace is closed before it and reopened after it.
Q_DECLARE_METATYPE(corvane::Flags)

namespace corvane {
namespace {

// Sets all eight flags, defaults included, so a result does not hang on the model's own starting
// values. The setters run one after another and each real change notifies by itself, so a spy that
// should not count them has to be created after this call.
void apply(MeetingControlsViewModel &model, const Flags &flags)
{
    model.setIsMuted(flags.muted);
    model.setIsVideoEnabled(flags.videoEnabled);
    model.setIsScreenSharing(flags.screenSharing);
    model.setIsWhiteboardOpen(flags.whiteboardOpen);
    model.setIsWhiteboardAvailable(flags.whiteboardAvailable);
    model.setIsRecording(flags.recording);
    model.setParticipantCount(flags.participantCount);
    model.setIsChatOpen(flags.chatOpen);
}

// One action as "type icon label tooltip on|off [badge]", so that a whole bar reads as
// one list in a table row and a failure shows which field of which action differs.
QString describe(const MeetingControlAction &action)
{
    // "on" reports whether the action is highlighted, not whether the device runs: a camera that
    // is off gives "video ... on".
    QStringList fields{action.typeName(), action.icon(), action.label(), action.tooltip(),
                       action.isActive() ? QStringLiteral("on") : QStringLiteral("off")};
    // Without a badge the text ends after "on" or "off" and has no trailing blank. With three
    // people the participants text ends in "off 3".
    if (!action.badge().isEmpty())
        fields << action.badge();
    return fields.join(u' ');
}

// Keeps the order of the list, so comparing the result also pins the order of the buttons.
QStringList describe(const QList<MeetingControlAction> &actions)
{
    QStringList texts;
    for (const MeetingControlAction &action : actions)
        texts << describe(action);
    return texts;
}

// Reduces actions to their type names where a test is about which actions appear and in what
// order, not about their state.
QStringList typeNames(const QList<MeetingControlAction> &actions)
{
    QStringList names;
    for (const MeetingControlAction &action : actions)
        names << action.typeName();
    return names;
}

// Returns a copy of the action. The type must be in the bar for the flags just applied: a
// whiteboard that is neither available nor open has no action, so the tests that look one up make
// it available or open first.
MeetingControlAction actionOf(const MeetingControlsViewModel &model, Type type)
{
    for (const MeetingControlAction &action : model.actions()) {
        if (action.type() == type)
            return action;
    }
    // qFatal ends the process, so the function needs no return value for a missing action.
    qFatal("the bar has no action of type %d", int(type));
}

// Given to the model as the theme's accent and expected back for an action that has no colour of
// its own.
const QColor themeSecondary(0x42, 0xA5, 0xF5);
// White at 70 % opacity: 0.7 * 255 = 178.5, rounded up to an alpha of 179.
const QColor white70(255, 255, 255, 179);

} // namespace

// Qt Test calls a slot's _data partner first and then runs the slot once per row, so the model
// each run creates carries nothing over from the row before.
class TestMeetingControlsViewModel : public QObject {
    Q_OBJECT

private slots:
    void actionsFollowTheFlags_data();
    void actionsFollowTheFlags();
    void compactFormSplitsTheSameActions_data();
    void compactFormSplitsTheSameActions();
    void colours_data();
    void colours();
    void onlyParticipantsCarriesTheCountAsBadge_data();
    void onlyParticipantsCarriesTheCountAsBadge();
    void pressRunsTheHandlerOfItsType_data();
    void pressRunsTheHandlerOfItsType();
    void notifiesOnlyRealChanges();
};

void TestMeetingControlsViewModel::actionsFollowTheFlags_data()
{
    QTest::addColumn<Flags>("flags");
    QTest::addColumn<QStringList>("actions");

    // Both whiteboard flags stay false here, so the list has seven entries and no whiteboard
    // between share and record.
    Flags mutedWithThree;
    mutedWithThree.muted = true;
    mutedWithThree.participantCount = 3;
    QTest::newRow("muted, camera on, no whiteboard, 3 people")
        << mutedWithThree
        << QStringList{"mute mic_off meeting.unmute meeting.unmute_microphone on",
                       "video videocam meeting.stop_video_short meeting.stop_your_camera off",
                       "share screen_share meeting.share_screen meeting.share_your_screen off",
                       "record fiber_manual_record meeting.record meeting.start_recording off",
                       "participants people_alt meeting.participants meeting.view_participants off 3",
                       "chat chat_bubble_outline meeting.open_chat meeting.open_chat_sidebar off",
                       "devices settings meeting.devices meeting.choose_devices off"};

    // Video reads "on" in this row because a camera that is off is what gets highlighted, just as
    // muting highlights the microphone.
    Flags quiet;
    quiet.videoEnabled = false;
    quiet.whiteboardAvailable = true;
    QTest::newRow("alone, camera off, whiteboard may open")
        << quiet
        << QStringList{"mute mic meeting.mute meeting.mute_microphone off",
                       "video videocam_off meeting.start_video_short meeting.start_your_camera on",
                       "share screen_share meeting.share_screen meeting.share_your_screen off",
                       "whiteboard draw meeting.whiteboard meeting.open_whiteboard off",
                       "record fiber_manual_record meeting.record meeting.start_recording off",
                       "participants people_alt meeting.participants meeting.view_participants off 1",
                       "chat chat_bubble_outline meeting.open_chat meeting.open_chat_sidebar off",
                       "devices settings meeting.devices meeting.choose_devices off"};

    // Someone started sharing while the board was open: it must stay closable.
    Flags everythingOn;
    everythingOn.muted = true;
    everythingOn.videoEnabled = false;
    everythingOn.screenSharing = true;
    // whiteboardAvailable stays false, so in this row the whiteboard entry rests on the open flag
    // alone.
    everythingOn.whiteboardOpen = true;
    everythingOn.recording = true;
    // The count changes the badge but not the state: participants stays "off" even in this row.
    everythingOn.participantCount = 12;
    everythingOn.chatOpen = true;
    QTest::newRow("everything on, whiteboard open but unavailable")
        << everythingOn
        << QStringList{"mute mic_off meeting.unmute meeting.unmute_microphone on",
                       "video videocam_off meeting.start_video_short meeting.start_your_camera on",
                       "share stop_screen_share meeting.stop_share meeting.stop_sharing_your_screen on",
                       "whiteboard draw meeting.whiteboard meeting.close_whiteboard on",
                       "record stop_circle meeting.stop_rec meeting.stop_recording on",
                       "participants people_alt meeting.participants meeting.view_participants off 12",
                       "chat chat_bubble_outline meeting.close_chat meeting.hide_chat_sidebar on",
                       "devices settings meeting.devices meeting.choose_devices off"};
}

void TestMeetingControlsViewModel::actionsFollowTheFlags()
{
    QFETCH(Flags, flags);
    QFETCH(QStringList, actions);
    MeetingControlsViewModel model;
    apply(model, flags);
    QCOMPARE(describe(model.actions()), actions);
}

void TestMeetingControlsViewModel::compactFormSplitsTheSameActions_data()
{
    QTest::addColumn<Flags>("flags");
    QTest::addColumn<QStringList>("primary");
    QTest::addColumn<QStringList>("overflow");

    // The same three actions stay in front in all rows; the whiteboard comes and goes in the
    // overflow part, between share and record.
    const QStringList primary{"mute", "video", "participants"};
    Flags noBoard;
    // With the microphone muted, the comparison of the rejoined lists also covers a highlighted
    // action.
    noBoard.muted = true;
    QTest::newRow("no whiteboard") << noBoard << primary << QStringList{"share", "record", "chat", "devices"};
    Flags boardAvailable;
    boardAvailable.whiteboardAvailable = true;
    QTest::newRow("whiteboard available")
        << boardAvailable << primary << QStringList{"share", "whiteboard", "record", "chat", "devices"};
    Flags boardOpenWhileSharing;
    boardOpenWhileSharing.whiteboardOpen = true;
    boardOpenWhileSharing.screenSharing = true;
    QTest::newRow("whiteboard open while sharing")
        << boardOpenWhileSharing << primary << QStringList{"share", "whiteboard", "record", "chat", "devices"};
}

void TestMeetingControlsViewModel::compactFormSplitsTheSameActions()
{
    QFETCH(Flags, flags);
    QFETCH(QStringList, primary);
    QFETCH(QStringList, overflow);
    MeetingControlsViewModel model;
    apply(model, flags);
    QCOMPARE(typeNames(model.compactPrimaryActions()), primary);
    QCOMPARE(typeNames(model.compactOverflowActions()), overflow);
    // The split hands on the very actions of the full bar, states included.
    QList<MeetingControlAction> rejoined = model.compactPrimaryActions() + model.compactOverflowActions();
    // The split moves participants ahead of share, so the joined list is out of order. Sorting by
    // type restores the bar's order, which holds as long as the enumerators are declared in that
    // order. Each type occurs once, so an unstable sort is enough.
    std::sort(rejoined.begin(), rejoined.end(), [](const auto &a, const auto &b) { return a.type() < b.type(); });
    QCOMPARE(rejoined, model.actions());
}

void TestMeetingControlsViewModel::colours_data()
{
    QTest::addColumn<Flags>("flags");
    QTest::addColumn<Type>("type");
    QTest::addColumn<QColor>("accent");
    QTest::addColumn<QColor>("label");
    QTest::addColumn<QColor>("icon");

    const QColor red(0xFF, 0x52, 0x52);
    const QColor deepOrange(0xFF, 0x6E, 0x40);
    const QColor teal(0x64, 0xFF, 0xDA);
    const QColor amber(0xFF, 0xD7, 0x40);
    const QColor lightBlue(0x40, 0xC4, 0xFF);
    // Nothing is active in this state, yet the whiteboard must be available or actionOf would find
    // no action for the "whiteboard closed" row.
    Flags idle;
    idle.whiteboardAvailable = true;
    Flags allOn;
    allOn.muted = true;
    allOn.videoEnabled = false;
    allOn.screenSharing = true;
    allOn.whiteboardOpen = true;
    allOn.recording = true;
    allOn.chatOpen = true;
    allOn.participantCount = 5;

    // An inactive action still reports its own accent, but its label is dimmed white and its icon
    // full white. Once active, all three take the accent, as the next row shows.
    QTest::newRow("microphone on") << idle << Type::mute << red << white70 << QColor(Qt::white);
    QTest::newRow("muted") << allOn << Type::mute << red << red << red;
    QTest::newRow("camera on") << idle << Type::video << deepOrange << white70 << QColor(Qt::white);
    QTest::newRow("camera off") << allOn << Type::video << deepOrange << deepOrange << deepOrange;
    QTest::newRow("sharing") << allOn << Type::share << teal << teal << teal;
    QTest::newRow("whiteboard closed") << idle << Type::whiteboard << amber << white70 << QColor(Qt::white);
    QTest::newRow("whiteboard open") << allOn << Type::whiteboard << amber << amber << amber;
    QTest::newRow("recording") << allOn << Type::record << red << red << red;
    QTest::newRow("chat open") << allOn << Type::chat << lightBlue << lightBlue << lightBlue;
    // Never active, so never highlighted, but its accent is the theme's.
    QTest::newRow("participants") << allOn << Type::participants << themeSecondary << white70 << QColor(Qt::white);
}

void TestMeetingControlsViewModel::colours()
{
    QFETCH(Flags, flags);
    QFETCH(Type, type);
    QFETCH(QColor, accent);
    QFETCH(QColor, label);
    QFETCH(QColor, icon);
    MeetingControlsViewModel model;
    // Without this the participants row could not expect themeSecondary, since that action falls
    // back to the theme's colour.
    model.setThemeAccentColor(themeSecondary);
    apply(model, flags);
    const MeetingControlAction action = actionOf(model, type);
    QCOMPARE(model.accentColor(action), accent);
    QCOMPARE(model.labelColor(action), label);
    QCOMPARE(model.iconColor(action), icon);
}

void TestMeetingControlsViewModel::onlyParticipantsCarriesTheCountAsBadge_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("badge");
    // The badge is shown for a single person too, and 120 is written out in full instead of being
    // shortened.
    QTest::newRow("alone") << 1 << "1";
    QTest::newRow("three") << 3 << "3";
    QTest::newRow("many") << 120 << "120";
}

void TestMeetingControlsViewModel::onlyParticipantsCarriesTheCountAsBadge()
{
    QFETCH(int, count);
    QFETCH(QString, badge);
    Flags flags;
    // Brings the whiteboard action into the bar, so the loop below visits all eight types.
    flags.whiteboardAvailable = true;
    flags.participantCount = count;
    MeetingControlsViewModel model;
    apply(model, flags);
    for (const MeetingControlAction &action : model.actions()) {
        // QCOMPARE takes a null and an empty QString as equal, so an action without a badge may
        // return either.
        QCOMPARE(action.badge(), action.type() == Type::participants ? badge : QString());
        // The two actions that are never "on" take the theme's accent.
        QCOMPARE(action.activeColor().has_value(), action.type() != Type::participants && action.type() != Type::devices);
    }
}

void TestMeetingControlsViewModel::pressRunsTheHandlerOfItsType_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<QByteArray>("handler");
    // SIGNAL() turns the signature into a string with Qt's signal code in front, the form the
    // string-based QSignalSpy constructor expects. The test uses the same string to tell which spy
    // should have fired.
    QTest::newRow("mute") << Type::mute << QByteArray(SIGNAL(toggleMute()));
    QTest::newRow("video") << Type::video << QByteArray(SIGNAL(toggleVideo()));
    QTest::newRow("share") << Type::share << QByteArray(SIGNAL(toggleScreenShare()));
    QTest::newRow("whiteboard") << Type::whiteboard << QByteArray(SIGNAL(toggleWhiteboard()));
    QTest::newRow("record") << Type::record << QByteArray(SIGNAL(toggleRecording()));
    QTest::newRow("participants") << Type::participants << QByteArray(SIGNAL(showParticipants()));
    QTest::newRow("chat") << Type::chat << QByteArray(SIGNAL(toggleChat()));
    QTest::newRow("devices") << Type::devices << QByteArray(SIGNAL(showDevices()));
}

void TestMeetingControlsViewModel::pressRunsTheHandlerOfItsType()
{
    QFETCH(Type, type);
    QFETCH(QByteArray, handler);
    MeetingControlsViewModel model;
    Flags flags;
    flags.whiteboardAvailable = true;
    apply(model, flags);
    // Lists the signals of all eight actions, so the test also notices a press that sends a
    // second, wrong signal.
    const QList<QByteArray> handlers{SIGNAL(toggleMute()),       SIGNAL(toggleVideo()),      SIGNAL(toggleScreenShare()),
                                     SIGNAL(toggleWhiteboard()), SIGNAL(toggleRecording()), SIGNAL(showParticipants()),
                                     SIGNAL(toggleChat()),       SIGNAL(showDevices())};
    // A QSignalSpy can be neither copied nor moved, so the vector holds pointers. spies[i] watches
    // handlers[i], and the check at the end relies on that.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const QByteArray &each : handlers)
        spies.push_back(std::make_unique<QSignalSpy>(&model, each.constData()));
    // Created after apply, so the changes made while setting up the flags are not counted.
    QSignalSpy changed(&model, &MeetingControlsViewModel::changed);

    model.press(actionOf(model, type));

    for (qsizetype i = 0; i < handlers.size(); ++i)
        QCOMPARE(spies[i]->size(), handlers[i] == handler ? 1 : 0);
    // The meeting screen owns the state: pressing changes nothing here.
    QCOMPARE(changed.size(), 0);
}

void TestMeetingControlsViewModel::notifiesOnlyRealChanges()
{
    MeetingControlsViewModel model;
    Flags flags;
    // Brings the model to known values before the spy exists; the second apply then repeats the
    // same values and must stay silent.
    apply(model, flags);
    QSignalSpy changed(&model, &MeetingControlsViewModel::changed);
    apply(model, flags);
    QCOMPARE(changed.size(), 0);
    model.setIsMuted(true);
    model.setParticipantCount(2);
    // Muted went from false to true and the count from 1 to 2, which makes one signal for each
    // setter call.
    QCOMPARE(changed.size(), 2);
}

} // namespace corvane

// Colours and signals need no window system, so a core application is enough. The generated moc
// file is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(corvane::TestMeetingControlsViewModel)
#include "test_meeting_controls_view_model.moc"
