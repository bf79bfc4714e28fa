/*
 * Fakes the Windows calls and the engine's C functions that the host makes, so its logic runs
 * without either. A window's life starts in createWindow, which hands the creation message to the
 * registered procedure, and ends in destroyWindow, which hands it the destroy message; its map
 * entry is then marked dead but stays. Work posted to the queue runs when the host's loop calls
 * getMessage and then translateAndDispatchMessage. The C functions take no system argument, so
 * they find the live ScriptedWindows through a file-wide pointer, and one must be alive while they
 * are called.
 */
#include "scripted_windows.h"

#include <QTest>

#include <utility>

namespace corvane::windows_host {

namespace {

// One system may live at a time: a second would take the C functions over from the first, and the
// end of either would clear the pointer for both.
ScriptedWindows *currentSystem = nullptr;

// The length is passed on because a view need not end in a null character.
QString text(std::u16string_view value)
{
    return QString::fromUtf16(value.data(), qsizetype(value.size()));
}

// Writes origin and size, not the two corners: {100, 50, 1300, 800} becomes "(100,50) 1200x750".
QString rect(Rect r)
{
    return QStringLiteral("(%1,%2) %3x%4").arg(r.left).arg(r.top).arg(r.width()).arg(r.height());
}

// The engine's handles: only their identity matters.
char engineTag, controllerTag, viewTag, registrarTag;

// There is one such state for the whole process, so the scripted engine serves one view controller
// at a time. The constructor of ScriptedWindows resets it, which keeps a callback of one test from
// reaching the next.
struct EngineState {
    CorvaneNextFrameCallback nextFrame = nullptr;
    void *nextFrameData = nullptr;
    NativeWindow view = nullptr;
} engineState;

} // namespace

ScriptedWindows::ScriptedWindows()
{
    currentSystem = this;
    engineState = {};
}

ScriptedWindows::~ScriptedWindows()
{
    currentSystem = nullptr;
}

ScriptedWindows &ScriptedWindows::current()
{
    return *currentSystem;
}

// Entries match by their start, so "RegisterClass" does not pick up "UnregisterClass", while "Co"
// picks both "CoInitializeEx" and "CoUninitialize". The order of the calls is kept; the order of
// the texts in the filter has no effect.
QStringList ScriptedWindows::journal(const QStringList &only) const
{
    if (only.isEmpty())
        return _journal;
    QStringList kept;
    for (const QString &entry : _journal) {
        for (const QString &start : only) {
            if (entry.startsWith(start)) {
                kept.append(entry);
                // An entry that starts with two of the texts is still kept once.
                break;
            }
        }
    }
    return kept;
}

void ScriptedWindows::closeByUser(NativeWindow window)
{
    note(QStringLiteral("user closes ") + name(window));
    destroyWindow(window);
}

// Calls the procedure directly, so its work is done and journalled when this returns. Before a
// class is registered the answer is 0.
LResult ScriptedWindows::send(NativeWindow window, unsigned message, WParam wparam, LParam lparam)
{
    return _procedure ? _procedure(*this, window, message, wparam, lparam) : 0;
}

// Destroyed windows are found too, since their entries stay in the map.
NativeWindow ScriptedWindows::window(const QString &name) const
{
    for (const auto &[handle, window] : _windows) {
        if (window.name == name)
            return handle;
    }
    return nullptr;
}

QString ScriptedWindows::name(NativeWindow window) const
{
    const auto found = _windows.find(window);
    return found == _windows.end() ? QStringLiteral("(none)") : found->second.name;
}

bool ScriptedWindows::isVisible(NativeWindow window) const
{
    const auto found = _windows.find(window);
    return found != _windows.end() && found->second.visible;
}

NativeWindow ScriptedWindows::add(const QString &name, int width, int height)
{
    // Entries are not erased when a window is destroyed, so the growing size gives each new window
    // a fresh, non-null handle: 0x1000, then 0x1001. Erasing them would let a new window take the
    // handle of an older one.
    const auto handle = reinterpret_cast<NativeWindow>(std::uintptr_t(0x1000 + _windows.size()));
    // The client area starts as large as the whole window; no frame is taken off.
    _windows[handle] = Window{name, Rect{0, 0, width, height}};
    return handle;
}

NativeWindow ScriptedWindows::newView(int width, int height)
{
    return add(QStringLiteral("view%1").arg(++_views), width, height);
}

bool ScriptedWindows::attachParentConsole()
{
    note(QStringLiteral("AttachConsole"));
    return parentConsole;
}

bool ScriptedWindows::isDebuggerPresent()
{
    note(QStringLiteral("IsDebuggerPresent"));
    return debugger;
}

bool ScriptedWindows::allocConsole()
{
    note(QStringLiteral("AllocConsole"));
    return consoleAllocates;
}

bool ScriptedWindows::reopenStandardOutputOnConsole()
{
    note(QStringLiteral("reopen stdout"));
    return standardOutputReopens;
}

bool ScriptedWindows::reopenStandardErrorOnConsole()
{
    note(QStringLiteral("reopen stderr"));
    return standardErrorReopens;
}

void ScriptedWindows::pointDescriptorAtStandardOutput(int descriptor)
{
    note(QStringLiteral("descriptor %1 -> stdout").arg(descriptor));
}

void ScriptedWindows::synchroniseStandardStreams()
{
    note(QStringLiteral("sync_with_stdio"));
}

void ScriptedWindows::writeStandardError(std::string_view line)
{
    // Trimmed, so a line that ends in a line break compares equal to its plain text.
    note(QStringLiteral("stderr: ") + QString::fromUtf8(line.data(), qsizetype(line.size())).trimmed());
}

bool ScriptedWindows::initialiseApartmentThreadedCom()
{
    note(QStringLiteral("CoInitializeEx apartment-threaded"));
    return true;
}

void ScriptedWindows::uninitialiseCom()
{
    note(QStringLiteral("CoUninitialize"));
}

std::u16string ScriptedWindows::executableDirectory()
{
    return u"C:\\Program Files\\Corvane";
}

std::optional<std::vector<std::u16string>> ScriptedWindows::commandLineArguments()
{
    return commandLine;
}

bool ScriptedWindows::registerWindowClass(std::u16string_view name, WindowProcedure procedure)
{
    note(QStringLiteral("RegisterClass ") + text(name));
    // One procedure serves all windows, whatever class name they are created with; a later
    // registration replaces it.
    _procedure = procedure;
    return true;
}

void ScriptedWindows::unregisterWindowClass(std::u16string_view name)
{
    for (const auto &[handle, window] : _windows) {
        // Only the host's own windows count. Views stay alive in the map even after their
        // controller is destroyed, so without the name test they would trip this check. The
        // failure is recorded in the running test, but the function goes on.
        if (window.alive && window.name.startsWith(QLatin1String("window")))
            QTest::qFail("the class was unregistered while one of its windows existed", __FILE__, __LINE__);
    }
    note(QStringLiteral("UnregisterClass ") + text(name));
}

NativeMonitor ScriptedWindows::monitorNearest(Point point)
{
    note(QStringLiteral("MonitorFromPoint (%1,%2)").arg(point.x).arg(point.y));
    // A fixed, non-null handle; the scripted DPI does not depend on it.
    return reinterpret_cast<NativeMonitor>(std::uintptr_t(0x900));
}

NativeWindow ScriptedWindows::createWindow(std::u16string_view, std::u16string_view title, Point origin, int width,
                                           int height, void *creationParameter)
{
    // Noted before the scripted failure, so a failed attempt shows in the journal as well. The
    // corners are built only for rect() to turn them back into a size.
    note(QStringLiteral("CreateWindow \"%1\" ").arg(text(title)) +
         rect({origin.x, origin.y, origin.x + width, origin.y + height}));
    if (windowCreationFails)
        return nullptr;
    const NativeWindow handle = add(QStringLiteral("window%1").arg(++_mainWindows), width, height);
    // The window is already in the map here, so the procedure can store its user data and name it
    // in the journal before the caller has the handle. The message carries the address of this
    // call's own parameter, valid only until the call returns; creationParameter() is its
    // counterpart.
    send(handle, message::nonClientCreate, 0, reinterpret_cast<LParam>(&creationParameter));
    return handle;
}

// The journal entry comes first, so whatever the procedure does on the destroy message appears
// after it. A null, unknown or already destroyed window is noted but gets no message.
void ScriptedWindows::destroyWindow(NativeWindow window)
{
    note(QStringLiteral("DestroyWindow ") + name(window));
    auto found = _windows.find(window);
    if (found == _windows.end() || !found->second.alive)
        return;
    // The window still counts as alive while its procedure handles the message. The iterator stays
    // valid even if the procedure adds windows, because inserting into a std::map does not move
    // its entries.
    send(window, message::destroy);
    found->second.alive = false;
    found->second.visible = false;
}

void ScriptedWindows::showWindowNormal(NativeWindow window)
{
    note(QStringLiteral("ShowWindow ") + name(window));
    _windows[window].visible = true;
}

LResult ScriptedWindows::defaultWindowProcedure(NativeWindow window, unsigned message, WParam, LParam)
{
    // Four hexadecimal digits, padded with zeros: message 0x1d is written as 0x001d.
    note(QStringLiteral("DefWindowProc %1 0x%2").arg(name(window)).arg(message, 4, 16, QLatin1Char('0')));
    return 0;
}

void *ScriptedWindows::creationParameter(LParam nonClientCreateLparam)
{
    return *reinterpret_cast<void **>(nonClientCreateLparam);
}

void ScriptedWindows::setWindowUserData(NativeWindow window, void *data)
{
    // The handle must come from add(); an unknown one would make a new, nameless entry in the map.
    _windows[window].userData = data;
}

void *ScriptedWindows::windowUserData(NativeWindow window)
{
    return _windows[window].userData;
}

bool ScriptedWindows::enableNonClientDpiScaling(NativeWindow window)
{
    note(QStringLiteral("EnableNonClientDpiScaling ") + name(window));
    return true;
}

Rect ScriptedWindows::clientRect(NativeWindow window)
{
    // Still the size given at creation: setWindowPosition and moveWindow write to the journal and
    // leave the stored rectangle alone.
    return _windows[window].client;
}

Rect ScriptedWindows::rectAt(LParam pointerToRect)
{
    // The parameter is the address of a Rect that the sender keeps alive during the message.
    return *reinterpret_cast<const Rect *>(pointerToRect);
}

void ScriptedWindows::setWindowPosition(NativeWindow window, Rect r)
{
    note(QStringLiteral("SetWindowPos %1 ").arg(name(window)) + rect(r));
}

void ScriptedWindows::setParent(NativeWindow child, NativeWindow parent)
{
    note(QStringLiteral("SetParent %1 %2").arg(name(child), name(parent)));
}

void ScriptedWindows::moveWindow(NativeWindow window, Rect r)
{
    note(QStringLiteral("MoveWindow %1 ").arg(name(window)) + rect(r));
}

void ScriptedWindows::setFocus(NativeWindow window)
{
    note(QStringLiteral("SetFocus ") + name(window));
}

void ScriptedWindows::postQuitMessage(int exitCode)
{
    note(QStringLiteral("PostQuitMessage %1").arg(exitCode));
    _quit = true;
}

// Returns 0 to end the loop, -1 for a failure and 1 when a message is ready to dispatch. The quit
// flag is tested first, so messages still queued when it is set are not delivered.
int ScriptedWindows::getMessage()
{
    note(QStringLiteral("GetMessage"));
    if (_quit)
        return 0;
    // onIdle becomes an ordinary message and is dispatched like the others. It is emptied before
    // it runs, so it may install a successor.
    if (_queue.empty() && onIdle)
        post(std::exchange(onIdle, nullptr));
    if (_queue.empty())
        return -1;
    _dispatching = std::move(_queue.front());
    _queue.pop_front();
    return 1;
}

void ScriptedWindows::translateAndDispatchMessage()
{
    // Must follow a getMessage that returned 1, since calling an empty std::function throws. The
    // slot is emptied before the message runs.
    std::exchange(_dispatching, nullptr)();
}

std::optional<std::uint32_t> ScriptedWindows::readUserDword(std::u16string_view subkey, std::u16string_view value)
{
    if (subkey != u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize")
        return std::nullopt;
    const auto found = personalize.find(std::u16string(value));
    // A value of the text type is answered like a missing one, so the caller has one case to
    // handle.
    if (found == personalize.end() || !std::holds_alternative<std::uint32_t>(found->second))
        return std::nullopt;
    return std::get<std::uint32_t>(found->second);
}

void ScriptedWindows::setWindowAttributeBool(NativeWindow window, unsigned attribute, bool value)
{
    if (attribute == dwmUseImmersiveDarkMode)
        note(QStringLiteral("dark title bar %1 %2").arg(name(window), QLatin1String(value ? "on" : "off")));
    else
        note(QStringLiteral("DwmSetWindowAttribute %1 %2").arg(name(window)).arg(attribute));
}

} // namespace corvane::windows_host

// The scripted engine: what the host asks of it goes into the same journal.
using namespace corvane::windows_host;

extern "C" {

unsigned int corvane_get_dpi_for_monitor(void *)
{
    return ScriptedWindows::current().monitorDpi;
}

void corvane_resync_output_streams(void)
{
    ScriptedWindows::current().note(QStringLiteral("engine: resync output streams"));
}

CorvaneEngine *corvane_engine_create(const CorvaneEngineProject *project)
{
    ScriptedWindows &system = ScriptedWindows::current();
    // The strings are copied, so tests can compare them after the host's project is gone. A null
    // pointer reads as an empty string.
    system.engineAssetsPath = QString::fromUtf8(project->assets_path);
    system.engineArguments.clear();
    for (int i = 0; i < project->entrypoint_argc; ++i)
        system.engineArguments.append(QString::fromUtf8(project->entrypoint_argv[i]));
    system.note(QStringLiteral("engine: create, entry point \"%1\"").arg(QString::fromUtf8(project->entrypoint)));
    // The address serves as an opaque handle and must not be dereferenced as an engine.
    return reinterpret_cast<CorvaneEngine *>(&engineTag);
}

CorvaneViewController *corvane_view_controller_create(int width, int height, CorvaneEngine *)
{
    ScriptedWindows &system = ScriptedWindows::current();
    system.note(QStringLiteral("engine: view controller %1x%2").arg(width).arg(height));
    if (system.viewControllerFails)
        return nullptr;
    // Made only on success, so a failed controller leaves no view behind and uses up no view
    // number.
    engineState.view = system.newView(width, height);
    return reinterpret_cast<CorvaneViewController *>(&controllerTag);
}

void corvane_view_controller_destroy(CorvaneViewController *)
{
    ScriptedWindows::current().note(QStringLiteral("engine: view controller destroyed"));
    // Drops a waiting callback too: a frame still in the queue is then drawn without calling into
    // a host that has let the engine go.
    engineState = {};
}

CorvaneEngine *corvane_view_controller_get_engine(CorvaneViewController *)
{
    return reinterpret_cast<CorvaneEngine *>(&engineTag);
}

CorvaneView *corvane_view_controller_get_view(CorvaneViewController *)
{
    return ScriptedWindows::current().viewControllerHasNoView ? nullptr : reinterpret_cast<CorvaneView *>(&viewTag);
}

// The frame is queued, not drawn at once, so the callback runs from the message loop. It is looked
// up when the frame is drawn, which means one set after this call is still served.
void corvane_view_controller_force_redraw(CorvaneViewController *)
{
    ScriptedWindows &system = ScriptedWindows::current();
    system.note(QStringLiteral("engine: force redraw"));
    system.post([&system] {
        system.note(QStringLiteral("engine: frame drawn"));
        // Cleared before the call, so each callback fires once and may itself set the next one.
        if (const auto callback = std::exchange(engineState.nextFrame, nullptr))
            callback(engineState.nextFrameData);
    });
}

// The offer is noted even when the engine declines. The result is written only together with a
// return of true.
bool corvane_view_controller_handle_top_level_window_message(CorvaneViewController *, void *, unsigned int message,
                                                             uintptr_t, intptr_t, intptr_t *result)
{
    ScriptedWindows &system = ScriptedWindows::current();
    system.note(QStringLiteral("engine: offered 0x%1").arg(message, 4, 16, QLatin1Char('0')));
    if (!system.engineAnswer)
        return false;
    *result = *system.engineAnswer;
    return true;
}

void *corvane_view_get_native_window(CorvaneView *)
{
    return engineState.view;
}

CorvanePluginRegistrar *corvane_engine_get_plugin_registrar(CorvaneEngine *, const char *plugin_name)
{
    ScriptedWindows::current().note(QStringLiteral("engine: registrar ") + QString::fromUtf8(plugin_name));
    // The same registrar comes back for every plug-in name; the name shows only in the journal.
    return reinterpret_cast<CorvanePluginRegistrar *>(&registrarTag);
}

void corvane_engine_set_next_frame_callback(CorvaneEngine *, CorvaneNextFrameCallback callback, void *user_data)
{
    ScriptedWindows::current().note(QStringLiteral("engine: next-frame callback set"));
    engineState.nextFrame = callback;
    engineState.nextFrameData = user_data;
}

void corvane_engine_reload_system_fonts(CorvaneEngine *)
{
    ScriptedWindows::current().note(QStringLiteral("engine: reload system fonts"));
}

void corvane_webrtc_plugin_register_with_registrar(CorvanePluginRegistrar *registrar)
{
    // Another pointer, null included, leaves no entry, so the journal line proves that the
    // registrar came from the engine.
    if (registrar == reinterpret_cast<CorvanePluginRegistrar *>(&registrarTag))
        ScriptedWindows::current().note(QStringLiteral("WebRTC plug-in registered"));
}

} // extern "C"
