// The Windows host's logic against a scripted Windows and a scripted engine: window
// size and place per monitor DPI, the window class's lifetime, the destroy sequence,
// the title-bar theme, message handling, the start sequence and its arguments.
#include "scripted_windows.h"

#include "host/windows/engine_project.h"
#include "host/windows/engine_window.h"
#include "host/windows/host_start.h"

#include <QTest>

#include <map>
#include <memory>

namespace corvane::windows_host {

// Each test sets up its own ScriptedWindows, runs either the whole host or one window object
// against it, and compares the journal with the calls expected. The script must be set before the
// code under test reads it, and the system must outlive the windows made on it, which is why it is
// declared first.
class TestWindowsHost : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the rows of a test by name: a slot with the ending _data runs first, and the
    // test then runs once for each row. Renaming one of the pair without the other cuts the test
    // off from its rows.
    void windowIsScaledToTheMonitor_data();
    void windowIsScaledToTheMonitor();
    void runShowsTheWindowAtTheFirstFrameAndEndsWhenClosed();
    void failedStartEndsWithoutMessageLoop_data();
    void failedStartEndsWithoutMessageLoop();
    void console_data();
    void console();
    void windowClassLivesWithTheWindowObjects_data();
    void windowClassLivesWithTheWindowObjects();
    void destroySequence_data();
    void destroySequence();
    void titleBarFollowsTheAppMode_data();
    void titleBarFollowsTheAppMode();
    void messages_data();
    void messages();
    void argumentsBecomeUtf8_data();
    void argumentsBecomeUtf8();
    void argumentsGoOnlyToTheEngineProject_data();
    void argumentsGoOnlyToTheEngineProject();
};

namespace {

// The scripted registry is keyed by UTF-16 strings, so each use converts this name.
const QString personalizeValue = QStringLiteral("AppsUseLightTheme");

// Gives runHost its normal ending. The window is looked up when the queue has run dry, not here,
// because it does not exist yet when a test calls this. By then the first frame has been drawn, so
// the close comes after the window was shown.
void closeMainWindowWhenIdle(ScriptedWindows &system)
{
    system.onIdle = [&system] { system.closeByUser(system.window(QStringLiteral("window1"))); };
}

} // namespace

// Each expected text is origin and size after scaling by dpi / 96. At 120 DPI the origin 10
// becomes 12.5 and is cut to 12, while 1280x720 becomes 1600x900 exactly. At 168 DPI 17.5 is cut
// to 17; rounding would give 18 and fail.
void TestWindowsHost::windowIsScaledToTheMonitor_data()
{
    QTest::addColumn<unsigned>("dpi");
    QTest::addColumn<QString>("window");

    // The suffix u matters: the type of the value must match the column's type, unsigned.
    QTest::newRow("100 %") << 96u << "(10,10) 1280x720";
    QTest::newRow("125 %") << 120u << "(12,12) 1600x900";
    QTest::newRow("150 %") << 144u << "(15,15) 1920x1080";
    QTest::newRow("175 % truncates toward zero") << 168u << "(17,17) 2240x1260";
}

void TestWindowsHost::windowIsScaledToTheMonitor()
{
    QFETCH(unsigned, dpi);
    QFETCH(QString, window);
    ScriptedWindows system;
    system.monitorDpi = dpi;
    closeMainWindowWhenIdle(system);

    // An exit code of 0 means that the loop ended through the quit message, after the window was
    // closed.
    QCOMPARE(runHost(system), 0);
    // The DPI is the one of the monitor nearest to the unscaled origin.
    QCOMPARE(system.journal({"MonitorFromPoint", "CreateWindow"}),
             QStringList({"MonitorFromPoint (10,10)", "CreateWindow \"Corvane\" " + window}));
}

// Follows one whole run, from COM start to COM end, in the order of the calls. The three
// GetMessage entries fetch the drawn frame, the user's close and the quit. The window is created
// hidden and is shown by the next-frame callback, so ShowWindow has to come after "frame drawn".
void TestWindowsHost::runShowsTheWindowAtTheFirstFrameAndEndsWhenClosed()
{
    ScriptedWindows system;
    // Zero means dark mode, so the title bar entry has to say "on".
    system.personalize[personalizeValue.toStdU16String()] = 0u;
    closeMainWindowWhenIdle(system);

    QCOMPARE(runHost(system), 0);
    // The filter leaves out the console checks and the monitor query, which have tests of their
    // own, and the default procedure. "Set" covers SetParent and SetFocus, and would also show an
    // unexpected SetWindowPos. The destroy message, 0x0002, is offered to the engine before the
    // controller goes; no earlier message is offered, because the window's creation message
    // arrives before there is an engine.
    QCOMPARE(system.journal({"Co", "RegisterClass", "CreateWindow", "EnableNonClientDpiScaling", "dark title bar",
                             "engine:", "WebRTC", "Set", "Move", "GetMessage", "ShowWindow", "user", "Destroy",
                             "PostQuit", "UnregisterClass"}),
             QStringList({
                 "CoInitializeEx apartment-threaded",
                 "RegisterClass CorvaneWindow",
                 "CreateWindow \"Corvane\" (10,10) 1280x720",
                 "EnableNonClientDpiScaling window1",
                 "dark title bar window1 on",
                 "engine: create, entry point \"\"",
                 "engine: view controller 1280x720",
                 "engine: registrar CorvaneWebRtcPlugin",
                 "WebRTC plug-in registered",
                 "SetParent view1 window1",
                 "MoveWindow view1 (0,0) 1280x720",
                 "SetFocus view1",
                 "engine: next-frame callback set",
                 "engine: force redraw",
                 "GetMessage",
                 "engine: frame drawn",
                 "ShowWindow window1",
                 "GetMessage",
                 "user closes window1",
                 "DestroyWindow window1",
                 "engine: offered 0x0002",
                 "engine: view controller destroyed",
                 "PostQuitMessage 0",
                 "GetMessage",
                 "UnregisterClass CorvaneWindow",
                 "CoUninitialize",
             }));
}

// Each row breaks one step of the start, in the order in which the host reaches them. Only a
// missing view controller is reported on standard error; the other two failures end the program
// silently.
void TestWindowsHost::failedStartEndsWithoutMessageLoop_data()
{
    QTest::addColumn<bool>("windowCreationFails");
    QTest::addColumn<bool>("viewControllerFails");
    QTest::addColumn<bool>("viewControllerHasNoView");
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("no window") << true << false << false << QStringList();
    QTest::newRow("no view controller") << false << true << false
                                        << QStringList({"stderr: Failed to create view controller."});
    QTest::newRow("view controller without view") << false << false << true << QStringList();
}

void TestWindowsHost::failedStartEndsWithoutMessageLoop()
{
    QFETCH(bool, windowCreationFails);
    QFETCH(bool, viewControllerFails);
    QFETCH(bool, viewControllerHasNoView);
    QFETCH(QStringList, errors);
    ScriptedWindows system;
    system.windowCreationFails = windowCreationFails;
    system.viewControllerFails = viewControllerFails;
    system.viewControllerHasNoView = viewControllerHasNoView;

    // No closing is scripted here, as the host must return before it enters its loop.
    QCOMPARE(runHost(system), 1);
    QCOMPARE(system.journal({"stderr"}), errors);
    // CoUninitialize is expected to be absent as well: on a failed start the host returns 1
    // without calling it.
    QVERIFY(system.journal({"GetMessage", "ShowWindow", "CoUninitialize"}).isEmpty());
    // Whatever was made is released again, the engine before the window.
    if (!windowCreationFails)
        QCOMPARE(system.journal({"DestroyWindow", "UnregisterClass"}),
                 QStringList({"DestroyWindow window1", "UnregisterClass CorvaneWindow"}));
}

// The expected calls are the complete console part of the journal, so a row also shows where the
// host stops asking. A console of the parent process ends the search, a missing debugger ends it
// one step later, and a failed allocation after that.
void TestWindowsHost::console_data()
{
    QTest::addColumn<bool>("parentConsole");
    QTest::addColumn<bool>("debugger");
    QTest::addColumn<bool>("consoleAllocates");
    QTest::addColumn<bool>("standardOutputReopens");
    QTest::addColumn<bool>("standardErrorReopens");
    QTest::addColumn<QStringList>("calls");

    // The longest path without a failure. Rows in which a step fails add to it or spell out their
    // own list.
    const QStringList allocated{"AttachConsole", "IsDebuggerPresent", "AllocConsole", "reopen stdout", "reopen stderr"};
    const QStringList synchronised{"sync_with_stdio", "engine: resync output streams"};

    // The debugger is present too, which shows that the parent's console wins and the debugger is
    // not even asked about.
    QTest::newRow("started from a command prompt")
        << true << true << true << true << true << QStringList({"AttachConsole"});
    QTest::newRow("started from Explorer")
        << false << false << true << true << true << QStringList({"AttachConsole", "IsDebuggerPresent"});
    QTest::newRow("under a debugger") << false << true << true << true << true << allocated + synchronised;
    QTest::newRow("no console to be had") << false << true << false << true << true
                                          << QStringList({"AttachConsole", "IsDebuggerPresent", "AllocConsole"});
    // Written out in full because the fallback for descriptor 1 falls between the two reopen
    // calls. A failed reopen does not stop the sequence: standard error is still tried and the
    // streams are still synchronised.
    QTest::newRow("stdout not reopened") << false << true << true << false << true
                                         << QStringList({"AttachConsole", "IsDebuggerPresent", "AllocConsole",
                                                         "reopen stdout", "descriptor 1 -> stdout", "reopen stderr"})
                                                + synchronised;
    // Here the fallback comes after the last reopen call, so it can be appended to the common
    // list. Descriptor 2 is pointed at standard output, too.
    QTest::newRow("stderr not reopened") << false << true << true << true << false
                                         << allocated + QStringList({"descriptor 2 -> stdout"}) + synchronised;
}

void TestWindowsHost::console()
{
    QFETCH(bool, parentConsole);
    QFETCH(bool, debugger);
    QFETCH(bool, consoleAllocates);
    QFETCH(bool, standardOutputReopens);
    QFETCH(bool, standardErrorReopens);
    QFETCH(QStringList, calls);
    ScriptedWindows system;
    system.parentConsole = parentConsole;
    system.debugger = debugger;
    system.consoleAllocates = consoleAllocates;
    system.standardOutputReopens = standardOutputReopens;
    system.standardErrorReopens = standardErrorReopens;
    closeMainWindowWhenIdle(system);

    QCOMPARE(runHost(system), 0);
    QCOMPARE(system.journal({"AttachConsole", "IsDebuggerPresent", "AllocConsole", "reopen", "descriptor", "sync",
                             "engine: resync"}),
             calls);
    // The console is ready before anything else happens.
    QCOMPARE(system.journal().indexOf("CoInitializeEx apartment-threaded"), calls.size());
}

// A row is a small script: steps separated by a comma and a space, each a verb and the name of an
// object. The expected calls omit the class name, which the test strips.
void TestWindowsHost::windowClassLivesWithTheWindowObjects_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("one window") << "new a, create a, delete a"
                                << QStringList({"RegisterClass", "DestroyWindow window1", "UnregisterClass"});
    // The class is registered by the first create, not by the constructor, so there is nothing to
    // unregister either.
    QTest::newRow("an object without a window needs no class") << "new a, delete a" << QStringList();
    // Object b still exists when the journal is read, so the class must still be registered. Its
    // own window goes only after the comparison.
    QTest::newRow("the second window shares the class")
        << "new a, create a, new b, create b, delete a"
        << QStringList({"RegisterClass", "DestroyWindow window1"});
    QTest::newRow("the class goes with the last object")
        << "new a, create a, new b, create b, delete b, delete a"
        << QStringList({"RegisterClass", "DestroyWindow window2", "DestroyWindow window1", "UnregisterClass"});
    // Closing destroys the window but not its object, and the object is what holds the class. The
    // second create therefore registers nothing and makes window2.
    QTest::newRow("a closed window keeps the class for its object")
        << "new a, create a, close a, create a, delete a"
        << QStringList({"RegisterClass", "DestroyWindow window1", "DestroyWindow window2", "UnregisterClass"});
    QTest::newRow("registered again after the last object")
        << "new a, create a, delete a, new b, create b, delete b"
        << QStringList({"RegisterClass", "DestroyWindow window1", "UnregisterClass", "RegisterClass",
                        "DestroyWindow window2", "UnregisterClass"});
}

void TestWindowsHost::windowClassLivesWithTheWindowObjects()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, calls);
    ScriptedWindows system;
    // Declared after the system, so objects left over at the end of a row are destroyed while the
    // system they call still exists.
    std::map<QString, std::unique_ptr<Win32Window>> objects;

    for (const QString &step : steps.split(QStringLiteral(", "))) {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString object = step.section(QLatin1Char(' '), 1);
        // A verb other than these four does nothing, so the rows must spell them exactly. Erasing
        // the map entry is what runs the window object's destructor.
        if (verb == QLatin1String("new"))
            objects[object] = std::make_unique<Win32Window>(system);
        else if (verb == QLatin1String("create"))
            QVERIFY(objects[object]->create(u"Corvane", {10, 10}, {1280, 720}));
        else if (verb == QLatin1String("close"))
            system.closeByUser(objects[object]->handle());
        else if (verb == QLatin1String("delete"))
            objects.erase(object);
    }
    QStringList happened = system.journal({"RegisterClass", "UnregisterClass", "DestroyWindow"});
    // Changes the list in place and returns it. "RegisterClass CorvaneWindow" becomes
    // "RegisterClass", while "DestroyWindow window1" stays as it is.
    QCOMPARE(happened.replaceInStrings(QStringLiteral(" CorvaneWindow"), QString()), calls);
}

void TestWindowsHost::destroySequence_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("quitWhenClosed");
    QTest::addColumn<QStringList>("calls");

    // When the user closes the window, DestroyWindow is noted first, and the engine is released
    // while the destroy message is handled. When the host itself takes the window down, as in the
    // last two rows, the engine is released before DestroyWindow is called.
    QTest::newRow("closed by the user, program ends")
        << "close" << true
        << QStringList({"DestroyWindow window1", "engine: view controller destroyed", "PostQuitMessage 0"});
    QTest::newRow("closed by the user, program goes on")
        << "close" << false << QStringList({"DestroyWindow window1", "engine: view controller destroyed"});
    // The engine goes before the window it is drawn into, the class after it.
    QTest::newRow("object destroyed with its window open")
        << "delete" << false
        << QStringList({"engine: view controller destroyed", "DestroyWindow window1", "UnregisterClass CorvaneWindow"});
    // A second create first takes down the old engine and window. The class stays registered, as
    // the absence of an UnregisterClass entry shows, because the object lives on.
    QTest::newRow("created again") << "create" << false
                                   << QStringList({"engine: view controller destroyed", "DestroyWindow window1",
                                                   "CreateWindow \"Corvane\" (10,10) 1280x720",
                                                   "engine: view controller 1280x720"});
}

void TestWindowsHost::destroySequence()
{
    QFETCH(QString, ending);
    QFETCH(bool, quitWhenClosed);
    QFETCH(QStringList, calls);
    ScriptedWindows system;
    // Held by pointer so that the "delete" row can destroy the window object before the journal is
    // read.
    auto window = std::make_unique<EngineWindow>(system, EngineProject{});
    QVERIFY(window->create(u"Corvane", {10, 10}, {1280, 720}));
    window->setQuitWhenClosed(quitWhenClosed);
    // Forgets the calls of the first creation; otherwise its CreateWindow and view controller
    // entries would be compared as well.
    system.clearJournal();

    if (ending == QLatin1String("close")) {
        system.closeByUser(window->handle());
        // The object must drop its handle once the window is gone, or it would go on using a
        // destroyed window.
        QVERIFY(!window->handle());
    } else if (ending == QLatin1String("delete")) {
        window.reset();
    } else {
        QVERIFY(window->create(u"Corvane", {10, 10}, {1280, 720}));
    }
    // The text "engine: view controller" matches both the creation entry, which ends in the size,
    // and the destruction entry.
    QCOMPARE(system.journal({"engine: view controller", "DestroyWindow", "PostQuitMessage", "UnregisterClass",
                             "CreateWindow"}),
             calls);
}

// A QVariant column can hold the three cases that matter: a number, a text, and no value at all.
// Without a readable number no call is expected, so the host must leave the attribute unset rather
// than turn it off.
void TestWindowsHost::titleBarFollowsTheAppMode_data()
{
    QTest::addColumn<QVariant>("appsUseLightTheme");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("dark mode") << QVariant(0u) << QStringList({"dark title bar window1 on"});
    QTest::newRow("light mode") << QVariant(1u) << QStringList({"dark title bar window1 off"});
    // Only 0 means dark; the test is not for 1.
    QTest::newRow("any other number is light") << QVariant(2u) << QStringList({"dark title bar window1 off"});
    QTest::newRow("missing: the system's look") << QVariant() << QStringList();
    // The text "0" must not pass for the number 0, which would turn the title bar dark.
    QTest::newRow("not a DWORD: the system's look") << QVariant(QStringLiteral("0")) << QStringList();
}

void TestWindowsHost::titleBarFollowsTheAppMode()
{
    QFETCH(QVariant, appsUseLightTheme);
    QFETCH(QStringList, calls);
    ScriptedWindows system;
    // The variant's type decides what goes into the registry: an unsigned number, a text, or, for
    // an invalid variant, no entry.
    if (appsUseLightTheme.typeId() == QMetaType::UInt)
        system.personalize[personalizeValue.toStdU16String()] = appsUseLightTheme.toUInt();
    else if (appsUseLightTheme.isValid())
        system.personalize[personalizeValue.toStdU16String()] = appsUseLightTheme.toString().toStdU16String();
    EngineWindow window(system, EngineProject{});

    QVERIFY(window.create(u"Corvane", {10, 10}, {1280, 720}));
    // The second text would catch any other window attribute the host set while it creates the
    // window.
    QCOMPARE(system.journal({"dark title bar", "DwmSetWindowAttribute"}), calls);
}

// Every row begins with the offer to the engine, since it sees a message before the host does. The
// host answers size, activation, DPI and colorization changes itself, so these rows have no
// DefWindowProc entry; a font change is handled and then still passed on.
void TestWindowsHost::messages_data()
{
    QTest::addColumn<unsigned>("message");
    QTest::addColumn<bool>("engineHandles");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<qint64>("result");

    QTest::newRow("size: the view fills the client area")
        << message::size << false << QStringList({"engine: offered 0x0005", "MoveWindow view1 (0,0) 1280x720"})
        << qint64(0);
    QTest::newRow("activation: the view gets the focus")
        << message::activate << false << QStringList({"engine: offered 0x0006", "SetFocus view1"}) << qint64(0);
    // The proposed rectangle runs from (100,50) to (1300,800), so its size is 1200x750.
    QTest::newRow("DPI change: the window takes the proposed rectangle")
        << message::dpiChanged << false
        << QStringList({"engine: offered 0x02e0", "SetWindowPos window1 (100,50) 1200x750"}) << qint64(0);
    QTest::newRow("colorization change: the theme is read again")
        << message::colorizationChanged << false
        << QStringList({"engine: offered 0x0320", "dark title bar window1 off"}) << qint64(0);
    QTest::newRow("font change: the engine re-reads the fonts")
        << message::fontChange << false
        << QStringList({"engine: offered 0x001d", "engine: reload system fonts", "DefWindowProc window1 0x001d"})
        << qint64(0);
    QTest::newRow("any other message: the default procedure")
        << 0x0400u << false << QStringList({"engine: offered 0x0400", "DefWindowProc window1 0x0400"}) << qint64(0);
    // The engine's 42 is returned as it is, and the host does no work of its own: neither the font
    // reload nor the default procedure appears.
    QTest::newRow("the engine's answer wins")
        << message::fontChange << true << QStringList({"engine: offered 0x001d"}) << qint64(42);
}

void TestWindowsHost::messages()
{
    QFETCH(unsigned, message);
    QFETCH(bool, engineHandles);
    QFETCH(QStringList, calls);
    QFETCH(qint64, result);
    ScriptedWindows system;
    EngineWindow window(system, EngineProject{});
    QVERIFY(window.create(u"Corvane", {10, 10}, {1280, 720}));
    // Set after the window was created, so a title bar entry with "off" can only come from reading
    // the value anew.
    system.personalize[personalizeValue.toStdU16String()] = 1u;
    // Also after creation, so that the scripted answer does not take over the messages sent while
    // the window is made.
    if (engineHandles)
        system.engineAnswer = 42;
    system.clearJournal();

    const Rect proposed{100, 50, 1300, 800};
    // Only the DPI message carries a pointer. The rectangle is a local, which is enough because
    // send() returns after the message is handled. The variable may share its name with the
    // namespace, as a name before :: is looked up among namespaces and types only.
    const LParam lparam = message == message::dpiChanged ? reinterpret_cast<LParam>(&proposed) : 0;
    QCOMPARE(qint64(system.send(window.handle(), message, 0, lparam)), result);
    // Compared without a filter, so any extra call made for the message fails the row.
    QCOMPARE(system.journal(), calls);
}

// One unpaired surrogate makes the whole result empty, not just the bad unit: "a" followed by a
// lone high surrogate loses its "a" too. The caller therefore cannot tell an invalid argument from
// an empty one.
void TestWindowsHost::argumentsBecomeUtf8_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("utf8");

    QTest::newRow("ASCII") << QStringLiteral("--verbose") << QByteArray("--verbose");
    QTest::newRow("empty") << QString() << QByteArray();
    // The literal is split before the "e", which would otherwise be read as a further digit of the
    // hexadecimal escape.
    QTest::newRow("two-byte forms") << QStringLiteral("Grüße") << QByteArray("Gr\xC3\xBC\xC3\x9F" "e");
    QTest::newRow("three-byte forms") << QStringLiteral("会議") << QByteArray("\xE4\xBC\x9A\xE8\xAD\xB0");
    // 0xD83C and 0xDFA5 combine to 0x10000 + 0x3C * 0x400 + 0x3A5 = 0x1F3A5, which takes four
    // bytes in UTF-8.
    QTest::newRow("surrogate pair") << QString(QChar(0xD83C)) + QChar(0xDFA5) << QByteArray("\xF0\x9F\x8E\xA5");
    QTest::newRow("unpaired high surrogate at the end") << QStringLiteral("a") + QChar(0xD83C) << QByteArray();
    QTest::newRow("unpaired low surrogate") << QString(QChar(0xDFA5)) + QStringLiteral("b") << QByteArray();
    QTest::newRow("high surrogate before another unit") << QString(QChar(0xD83C)) + QStringLiteral("x") << QByteArray();
    QTest::newRow("surrogates the wrong way round") << QString(QChar(0xDFA5)) + QChar(0xD83C) << QByteArray();
}

void TestWindowsHost::argumentsBecomeUtf8()
{
    QFETCH(QString, argument);
    QFETCH(QByteArray, utf8);
    QCOMPARE(QByteArray::fromStdString(utf8FromUtf16(argument.toStdU16String())), utf8);
}

void TestWindowsHost::argumentsGoOnlyToTheEngineProject_data()
{
    QTest::addColumn<bool>("splits");
    QTest::addColumn<QStringList>("arguments");

    // Four arguments go in and three come out: the program's name is dropped. The lone surrogate
    // turns into an empty argument and is not skipped, so those after it keep their places.
    QTest::newRow("split command line") << true << QStringList({"--verbose", "", "Grüße"});
    // Not an error for the host: it still runs to its normal end, with no arguments.
    QTest::newRow("command line that cannot be split") << false << QStringList();
}

void TestWindowsHost::argumentsGoOnlyToTheEngineProject()
{
    QFETCH(bool, splits);
    QFETCH(QStringList, arguments);
    ScriptedWindows system;
    if (splits)
        system.commandLine = std::vector<std::u16string>{u"corvane_app.exe", u"--verbose", u"\xD800", u"Grüße"};
    else
        system.commandLine.reset();
    closeMainWindowWhenIdle(system);

    QCOMPARE(runHost(system), 0);
    // The project is the only way into the engine; the engine keeps them from the application.
    QCOMPARE(system.engineArguments, arguments);
    // The scripted program folder with data\assets added, which shows that the path is built from
    // the executable's place and not from the working directory.
    QCOMPARE(system.engineAssetsPath, QStringLiteral("C:\\Program Files\\Corvane\\data\\assets"));
    QCOMPARE(system.journal({"engine: create"}), QStringList({"engine: create, entry point \"\""}));
}

} // namespace corvane::windows_host

// Makes no application object: the messages come from the scripted getMessage, so Qt's event loop
// is not needed. The moc file has to be included after it because the class with Q_OBJECT is
// defined in a source file.
QTEST_APPLESS_MAIN(corvane::windows_host::TestWindowsHost)
#include "test_windows_host.moc"
