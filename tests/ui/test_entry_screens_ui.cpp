// Drives the real application window: create a room against the bundled server,
// copy its link, continue to its pre-join page, switch language, open a typed room.
#include "support/ui_fixtures.h"
#include "support/ui_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

namespace corvane {

using namespace std::chrono_literals;

class TestEntryScreensUi : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void createJoinAndLeave();
    void languageSwitchRetranslatesAndIsStored();
    void joinFieldOpensTypedRoomAndRejectsNonsense();
    void deniedCameraShowsWhyAndKeepsJoinOff();
    void devicePickersListTheDevicesAndStoreTheChoice();

private:
    QQuickItem *item(const char *objectName) const;
    void click(const char *objectName);
    void saveScreenshot(const QString &name) const;
    void typeText(const char *text);

    std::unique_ptr<test::ApplicationUnderTest> _app;
    QQuickWindow *_window = nullptr;
};

void TestEntryScreensUi::init()
{
    _app = std::make_unique<test::ApplicationUnderTest>();
    _app->showMainWindow();
    _window = _app->mainWindow();
}

void TestEntryScreensUi::cleanup()
{
    _window = nullptr;
    _app.reset();
}

// The visible item of that name, else any, else nothing.
QQuickItem *TestEntryScreensUi::item(const char *objectName) const
{
    QQuickItem *hidden = nullptr;
    for (QQuickItem *candidate : test::windowItems(_window)) {
        if (candidate->objectName() != QLatin1String(objectName))
            continue;
        if (candidate->isVisible())
            return candidate;
        hidden = candidate;
    }
    return hidden;
}

void TestEntryScreensUi::click(const char *objectName)
{
    QQuickItem *target = item(objectName);
    QVERIFY2(target, objectName);
    QTRY_VERIFY(target->isVisible() && target->isEnabled());
    test::clickCentre(target);
}

void TestEntryScreensUi::typeText(const char *text)
{
    for (const char *c = text; *c; ++c)
        QTest::keyClick(_window, *c);
}

// Let a page transition finish: the picture is for people to look at.
void TestEntryScreensUi::saveScreenshot(const QString &name) const
{
    test::saveScreenshot(_window, name, 600ms);
}

void TestEntryScreensUi::createJoinAndLeave()
{
    click("createButton");
    QTRY_VERIFY_WITH_TIMEOUT(item("roomIdText") && item("roomIdText")->isVisible(), 15000);
    // On the desktop the shareable link is the bare fragment route.
    const QString link = item("roomLinkText")->property("text").toString();
    QVERIFY2(link.startsWith(QStringLiteral("#/room/")) && link.size() > 7, qPrintable(link));
    const QString roomId = link.mid(7);
    QVERIFY(item("roomIdText")->property("text").toString().contains(roomId));
    QVERIFY(item("errorText") == nullptr || !item("errorText")->isVisible());
    saveScreenshot(QStringLiteral("create-room-created"));

    click("copyLinkButton");
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("#/room/") + roomId);

    QSignalSpy pageChanged(&_app->root().myApp, &MyApp::pageChanged);
    click("continueButton");
    QTRY_COMPARE(pageChanged.size(), 1);
    QCOMPARE(_app->root().myApp.page().value(QStringLiteral("screen")).toString(), QStringLiteral("preJoin"));
    // The handed-over record shows the expiry at once, and the check confirms it.
    const QString joinable = _app->root().localization.translate(QStringLiteral("prejoin.room_joinable_until")).section(QStringLiteral("{time}"), 0, 0);
    QTRY_VERIFY(item("roomStatusText") && item("roomStatusText")->property("text").toString().startsWith(joinable));

    // The fake camera's mirrored preview, and joining stays off until a name is typed.
    QTRY_VERIFY_WITH_TIMEOUT(item("previewVideo") && item("previewVideo")->isVisible() &&
                                 !item("joinMeetingButton")->isEnabled() && item("requirementsHint")->isVisible(),
                             15000);
    saveScreenshot(QStringLiteral("prejoin-preview"));
    // The level bar jumps with each tick of the test microphone and sinks between them.
    QQuickItem *level = item("microphoneLevelBar");
    QVERIFY(level && level->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(level->width() > level->parentItem()->width() / 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(level->width(), 0.0, 10000);

    QQuickItem *nameField = item("nameField");
    nameField->forceActiveFocus();
    typeText("  ");
    QVERIFY(!item("joinMeetingButton")->isEnabled());
    typeText("Ada");
    QTRY_VERIFY(item("joinMeetingButton")->isEnabled());

    QTest::keyClick(_window, Qt::Key_Return);
    QTRY_COMPARE(_app->root().myApp.page().value(QStringLiteral("screen")).toString(), QStringLiteral("meeting"));
    const QVariantMap inputs = _app->root().myApp.page().value(QStringLiteral("inputs")).toMap();
    QCOMPARE(inputs.value(QStringLiteral("roomId")).toString(), roomId);
    QCOMPARE(inputs.value(QStringLiteral("participantName")).toString(), QStringLiteral("Ada"));
    // The meeting joins with the service and the stream the pre-join screen opened.
    const QString waiting = _app->root().localization.translate(QStringLiteral("meeting.waiting_for_participants"));
    QTRY_VERIFY_WITH_TIMEOUT(item("gridWaitingText") && item("gridWaitingText")->property("text").toString() == waiting,
                             15000);
    saveScreenshot(QStringLiteral("meeting-joined"));

    click("endButton");
    QTRY_COMPARE(_app->root().myApp.page().value(QStringLiteral("screen")).toString(), QStringLiteral("createRoom"));
}

void TestEntryScreensUi::deniedCameraShowsWhyAndKeepsJoinOff()
{
    // Rebuild the application with a camera that refuses permission.
    cleanup();
    qputenv("CORVANE_FAKE_MEDIA", "denied");
    init();
    qputenv("CORVANE_FAKE_MEDIA", "1");
    _app->root().myApp.navigate(QStringLiteral("/room/unknownroom2"));
    QTRY_VERIFY_WITH_TIMEOUT(item("previewErrorText") && item("previewErrorText")->isVisible(), 15000);
    QVERIFY2(item("previewErrorText")->property("text").toString().startsWith(QStringLiteral("Unable to getUserMedia: NotAllowedError")),
             qPrintable(item("previewErrorText")->property("text").toString()));
    // The room check failed too: its message shows, the hint does not.
    QTRY_COMPARE(item("roomStatusText")->property("text").toString(),
                 QStringLiteral("Room unknownroom2 does not exist or has expired."));
    QVERIFY(!item("joinMeetingButton")->isEnabled());
    QVERIFY(!item("requirementsHint")->isVisible());
    saveScreenshot(QStringLiteral("prejoin-denied"));
}

// The pickers name the fake devices; a choice switches the preview to that camera, is
// stored, and the next visit of a room captures it again.
void TestEntryScreensUi::devicePickersListTheDevicesAndStoreTheChoice()
{
    _app->root().myApp.navigate(QStringLiteral("/room/unknownroom3"));
    QTRY_VERIFY_WITH_TIMEOUT(item("previewVideo") && item("previewVideo")->isVisible(), 15000);
    const auto texts = [this](const char *picker) {
        QStringList found;
        QQuickItem *combo = item(picker);
        for (int i = 0; combo && i < combo->property("count").toInt(); ++i) {
            QString text;
            QMetaObject::invokeMethod(combo, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
            found.append(text);
        }
        return found;
    };
    QCOMPARE(texts("devicePicker_videoinput"), (QStringList{"System default", "Fake camera", "Fake camera 2"}));
    QCOMPARE(texts("devicePicker_audioinput"), (QStringList{"System default", "Fake microphone", "Fake microphone 2"}));
    QCOMPARE(texts("devicePicker_audiooutput"), (QStringList{"System default", "Fake speaker"}));
    QTRY_COMPARE(item("devicePicker_videoinput")->property("currentText").toString(), QStringLiteral("Fake camera"));

    // As a user picks with the keyboard: the next camera.
    item("devicePicker_videoinput")->forceActiveFocus();
    QTest::keyClick(_window, Qt::Key_Down);
    QTRY_COMPARE_WITH_TIMEOUT(_app->settings().value("cameraDeviceId").toString(), QStringLiteral("fake-camera-2"), 15000);
    QCOMPARE(_app->settings().value("microphoneDeviceId").toString(), QString());
    QTRY_COMPARE(item("devicePicker_videoinput")->property("currentText").toString(), QStringLiteral("Fake camera 2"));
    saveScreenshot(QStringLiteral("prejoin-devices"));

    _app->root().myApp.navigate(QStringLiteral("/room/unknownroom4"));
    QTRY_VERIFY_WITH_TIMEOUT(item("previewVideo") && item("previewVideo")->isVisible(), 15000);
    QTRY_COMPARE(item("devicePicker_videoinput")->property("currentText").toString(), QStringLiteral("Fake camera 2"));
}

void TestEntryScreensUi::languageSwitchRetranslatesAndIsStored()
{
    _app->root().localization.setLocale(QStringLiteral("de"));
    QCOMPARE(_app->settings().value(QStringLiteral("locale")).toString(), QStringLiteral("de"));
    // Texts that were built before the switch follow it.
    const QString german = _app->root().localization.translate(QStringLiteral("create_room.create_button"));
    QVERIFY(german != QStringLiteral("create_room.create_button"));
    const auto showsGerman = [&] {
        const auto items = test::windowItems(_window);
        return std::any_of(items.cbegin(), items.cend(),
                           [&](QQuickItem *label) { return label->property("text").toString() == german; });
    };
    QTRY_VERIFY(showsGerman());
    saveScreenshot(QStringLiteral("create-room-german"));
}

void TestEntryScreensUi::joinFieldOpensTypedRoomAndRejectsNonsense()
{
    QQuickItem *field = item("joinField");
    QVERIFY(field);
    field->setProperty("text", QStringLiteral("not a room"));
    click("joinButton");
    QTRY_VERIFY(item("joinInvalidText")->isVisible());
    QCOMPARE(_app->root().myApp.page().value(QStringLiteral("screen")).toString(), QStringLiteral("createRoom"));

    field->setProperty("text", QStringLiteral("https://meet.example/app/#/room/unknownroom1"));
    click("joinButton");
    QTRY_COMPARE(_app->root().myApp.page().value(QStringLiteral("screen")).toString(), QStringLiteral("preJoin"));
    // Opened directly, an unknown room shows the room service's own message.
    QTRY_VERIFY_WITH_TIMEOUT(item("roomStatusText") &&
                                 item("roomStatusText")->property("text").toString() ==
                                     QStringLiteral("Room unknownroom1 does not exist or has expired."),
                             15000);
    saveScreenshot(QStringLiteral("prejoin-unknown-room"));
}

} // namespace corvane

QTEST_MAIN(corvane::TestEntryScreensUi)
#include "test_entry_screens_ui.moc"
