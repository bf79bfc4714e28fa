// Drives the real application window: create a room against the bundled server,
// copy its link, continue to its pre-join page, switch language, open a typed room.
#include "app/composition_root.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace corvane {

class TestEntryScreensUi : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void createJoinAndLeave();
    void languageSwitchRetranslatesAndIsStored();
    void joinFieldOpensTypedRoomAndRejectsNonsense();
    void deniedCameraShowsWhyAndKeepsJoinOff();

private:
    QQuickItem *item(const char *objectName) const;
    void click(const char *objectName);
    void saveScreenshot(const QString &name) const;
    void typeText(const char *text);

    QTemporaryDir _settingsDir;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<CompositionRoot> _root;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow *_window = nullptr;
};

void TestEntryScreensUi::init()
{
    _settings = std::make_unique<QSettings>(_settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    _settings->clear();
    _root = std::make_unique<CompositionRoot>(*_settings, QStringLiteral(":/assets/translations"),
                                              QUrl::fromLocalFile(QDir::currentPath() + QLatin1Char('/')),
                                              QLocale(QStringLiteral("en_US")));
    _engine = std::make_unique<QQmlApplicationEngine>();
    _root->provideTo(*_engine);
    _engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Main.qml")));
    QCOMPARE(_engine->rootObjects().size(), 1);
    _window = qobject_cast<QQuickWindow *>(_engine->rootObjects().first());
    QVERIFY(_window);
    // The application's window waits for its host to show it.
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window));
}

void TestEntryScreensUi::cleanup()
{
    _engine.reset();
    _root.reset();
    _settings.reset();
}

// Pages live in the visual tree, not under their QObject parents, so walk the items.
static void collectItems(QQuickItem *root, QList<QQuickItem *> &items)
{
    items.append(root);
    for (QQuickItem *child : root->childItems())
        collectItems(child, items);
}

static QList<QQuickItem *> allItems(QQuickWindow *window)
{
    QList<QQuickItem *> items;
    collectItems(window->contentItem(), items);
    return items;
}

// The visible item of that name, else any, else nothing.
QQuickItem *TestEntryScreensUi::item(const char *objectName) const
{
    QQuickItem *hidden = nullptr;
    for (QQuickItem *candidate : allItems(_window)) {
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
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(_window, Qt::LeftButton, {}, centre.toPoint());
}

void TestEntryScreensUi::typeText(const char *text)
{
    for (const char *c = text; *c; ++c)
        QTest::keyClick(_window, *c);
}

void TestEntryScreensUi::saveScreenshot(const QString &name) const
{
    const QString directory = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
    if (directory.isEmpty())
        return;
    QDir().mkpath(directory);
    // Let a page transition finish: the picture is for people to look at.
    QTest::qWait(600);
    _window->grabWindow().save(directory + QLatin1Char('/') + name + QStringLiteral(".png"));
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

    QSignalSpy pageChanged(&_root->myApp, &MyApp::pageChanged);
    click("continueButton");
    QTRY_COMPARE(pageChanged.size(), 1);
    QCOMPARE(_root->myApp.page().value(QStringLiteral("screen")).toString(), QStringLiteral("preJoin"));
    // The handed-over record shows the expiry at once, and the check confirms it.
    const QString joinable = _root->localization.translate(QStringLiteral("prejoin.room_joinable_until")).section(QStringLiteral("{time}"), 0, 0);
    QTRY_VERIFY(item("roomStatusText") && item("roomStatusText")->property("text").toString().startsWith(joinable));

    // The fake camera's mirrored preview, and joining stays off until a name is typed.
    QTRY_VERIFY_WITH_TIMEOUT(item("previewVideo") && item("previewVideo")->isVisible() &&
                                 !item("joinMeetingButton")->isEnabled() && item("requirementsHint")->isVisible(),
                             15000);
    saveScreenshot(QStringLiteral("prejoin-preview"));

    QQuickItem *nameField = item("nameField");
    nameField->forceActiveFocus();
    typeText("  ");
    QVERIFY(!item("joinMeetingButton")->isEnabled());
    typeText("Ada");
    QTRY_VERIFY(item("joinMeetingButton")->isEnabled());

    QTest::keyClick(_window, Qt::Key_Return);
    QTRY_COMPARE(_root->myApp.page().value(QStringLiteral("screen")).toString(), QStringLiteral("meeting"));
    const QVariantMap inputs = _root->myApp.page().value(QStringLiteral("inputs")).toMap();
    QCOMPARE(inputs.value(QStringLiteral("roomId")).toString(), roomId);
    QCOMPARE(inputs.value(QStringLiteral("participantName")).toString(), QStringLiteral("Ada"));
    // The meeting joins with the service and the stream the pre-join screen opened.
    const QString waiting = _root->localization.translate(QStringLiteral("meeting.waiting_for_participants"));
    QTRY_VERIFY_WITH_TIMEOUT(item("participantsText") && item("participantsText")->property("text").toString() == waiting,
                             15000);
    saveScreenshot(QStringLiteral("meeting-joined"));

    click("endButton");
    QTRY_COMPARE(_root->myApp.page().value(QStringLiteral("screen")).toString(), QStringLiteral("createRoom"));
}

void TestEntryScreensUi::deniedCameraShowsWhyAndKeepsJoinOff()
{
    // Rebuild the application with a camera that refuses permission.
    cleanup();
    qputenv("CORVANE_FAKE_MEDIA", "denied");
    init();
    qputenv("CORVANE_FAKE_MEDIA", "1");
    _root->myApp.navigate(QStringLiteral("/room/unknownroom2"));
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

void TestEntryScreensUi::languageSwitchRetranslatesAndIsStored()
{
    _root->localization.setLocale(QStringLiteral("de"));
    QCOMPARE(_settings->value(QStringLiteral("locale")).toString(), QStringLiteral("de"));
    // Texts that were built before the switch follow it.
    const QString german = _root->localization.translate(QStringLiteral("create_room.create_button"));
    QVERIFY(german != QStringLiteral("create_room.create_button"));
    const auto showsGerman = [&] {
        const auto items = allItems(_window);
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
    QCOMPARE(_root->myApp.page().value(QStringLiteral("screen")).toString(), QStringLiteral("createRoom"));

    field->setProperty("text", QStringLiteral("https://meet.example/app/#/room/unknownroom1"));
    click("joinButton");
    QTRY_COMPARE(_root->myApp.page().value(QStringLiteral("screen")).toString(), QStringLiteral("preJoin"));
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
