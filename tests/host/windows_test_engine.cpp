// A stand-in engine for running the cross-built Windows host under Wine (Debian has no
// Qt for Windows): the view is a plain window, a frame is "drawn" when a posted message
// arrives, and once the first frame has been reported the engine closes the main window
// the way a user would. Every step is written as one line to the file named by
// CORVANE_TEST_ENGINE_REPORT, for tests/host/run_under_wine.sh to check.
#include "app/corvane_engine.h"

#include <windows.h>

#include <shellscalingapi.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct CorvanePluginRegistrar {
    // Not owned: the engine holds its registrars in its map, so this pointer outlives none of
    // them.
    CorvaneEngine *engine;
    std::string name;
};

struct CorvaneEngine {
    std::vector<std::string> arguments;
    std::map<std::string, std::unique_ptr<CorvanePluginRegistrar>> registrars;
    CorvaneNextFrameCallback nextFrame = nullptr;
    void *nextFrameData = nullptr;
    bool running = false;
};

struct CorvaneView {
    HWND window = nullptr;
};

struct CorvaneViewController {
    std::unique_ptr<CorvaneEngine> engine;
    CorvaneView view;
};

namespace {

constexpr UINT drawFrame = WM_APP + 1;

// Appends one line, or does nothing when the variable is unset or the file can't be opened.
// Closing the file on every call flushes it, so the lines before a crash are kept.
void report(const char *format, ...)
{
    char path[MAX_PATH];
    if (!GetEnvironmentVariableA("CORVANE_TEST_ENGINE_REPORT", path, sizeof path))
        return;
    FILE *file = std::fopen(path, "a");
    if (!file)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(file, format, arguments);
    va_end(arguments);
    std::fputc('\n', file);
    std::fclose(file);
}

void reportMainWindow(const char *when, HWND view)
{
    // The main window is found as the root of the view's parents, at whatever depth the view sits;
    // child=1 then means the view hangs directly under it.
    const HWND main = GetAncestor(view, GA_ROOT);
    RECT frame{};
    GetWindowRect(main, &frame);
    RECT content{};
    GetClientRect(view, &content);
    // A frame from left 10 to right 1290 prints a width of 1280. A client rectangle starts at 0,0,
    // so its right and bottom already are the size.
    report("%s: main window visible=%d at (%ld,%ld) size %ldx%ld, view %ldx%ld child=%d", when,
           IsWindowVisible(main) ? 1 : 0, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
           content.right, content.bottom, GetParent(view) == main ? 1 : 0);
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != drawFrame)
        return DefWindowProcW(window, message, wparam, lparam);
    auto *engine = reinterpret_cast<CorvaneEngine *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    reportMainWindow("frame drawn", window);
    if (const CorvaneNextFrameCallback callback = engine->nextFrame) {
        // Cleared before the call, so a callback serves one frame only and can set its successor
        // without losing it.
        engine->nextFrame = nullptr;
        callback(engine->nextFrameData);
    }
    reportMainWindow("after the next-frame callback", window);
    // Posted, not sent: the close is handled after this procedure returns, so nothing is torn down
    // while still in use here.
    PostMessageW(GetAncestor(window, GA_ROOT), WM_CLOSE, 0, 0);
    return 0;
}

} // namespace

extern "C" {

unsigned int corvane_get_dpi_for_monitor(void *monitor)
{
    UINT x = 96;
    UINT y = 96;
    // A failed query gives 96, the DPI of 100% scaling, and leaves no line in the report.
    if (FAILED(GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &x, &y)))
        return 96;
    report("monitor dpi %u", x);
    return x;
}

void corvane_resync_output_streams(void) {}

CorvaneEngine *corvane_engine_create(const CorvaneEngineProject *project)
{
    auto *engine = new CorvaneEngine;
    std::string arguments;
    for (int i = 0; i < project->entrypoint_argc; ++i) {
        engine->arguments.emplace_back(project->entrypoint_argv[i]);
        // Each argument brings its own leading space: a and b give " [a] [b]", and without
        // arguments the report line ends at "arguments".
        arguments += " [" + engine->arguments.back() + "]";
    }
    report("engine created: assets %s, entry point [%s], arguments%s", project->assets_path, project->entrypoint,
           arguments.c_str());
    return engine;
}

// Takes ownership of the engine, which is deleted with the controller. A null engine gives a null
// controller and no window.
CorvaneViewController *corvane_view_controller_create(int width, int height, CorvaneEngine *engine)
{
    if (!engine)
        return nullptr;
    WNDCLASSW viewClass{};
    viewClass.lpfnWndProc = viewProcedure;
    viewClass.hInstance = GetModuleHandleW(nullptr);
    viewClass.lpszClassName = L"CorvaneTestEngineView";
    RegisterClassW(&viewClass);
    auto *controller = new CorvaneViewController;
    controller->engine.reset(engine);
    // Under the message-only parent the view stays off screen, despite WS_VISIBLE, until it is
    // given a real parent.
    controller->view.window = CreateWindowExW(0, viewClass.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width,
                                              height, HWND_MESSAGE, nullptr, viewClass.hInstance, nullptr);
    // viewProcedure reads this pointer for drawFrame alone, so the messages that arrive during
    // creation, before it is set, don't need it.
    SetWindowLongPtrW(controller->view.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(engine));
    engine->running = true;
    report("view controller created: %dx%d", width, height);
    return controller;
}

void corvane_view_controller_destroy(CorvaneViewController *controller)
{
    // The window goes first, since it holds a pointer to the engine that the delete frees.
    DestroyWindow(controller->view.window);
    delete controller;
    report("view controller destroyed");
}

CorvaneEngine *corvane_view_controller_get_engine(CorvaneViewController *controller)
{
    return controller->engine.get();
}

CorvaneView *corvane_view_controller_get_view(CorvaneViewController *controller)
{
    return &controller->view;
}

void corvane_view_controller_force_redraw(CorvaneViewController *controller)
{
    // Only queues the frame: the next-frame callback runs when the message is dispatched, so one
    // set after this call but before then still counts.
    PostMessageW(controller->view.window, drawFrame, 0, 0);
}

bool corvane_view_controller_handle_top_level_window_message(CorvaneViewController *, void *, unsigned int message,
                                                             uintptr_t, intptr_t, intptr_t *)
{
    if (message == WM_FONTCHANGE)
        report("top-level message WM_FONTCHANGE offered");
    return false;
}

void *corvane_view_get_native_window(CorvaneView *view)
{
    return view->window;
}

CorvanePluginRegistrar *corvane_engine_get_plugin_registrar(CorvaneEngine *engine, const char *pluginName)
{
    if (!engine->running)
        return nullptr;
    // The lookup makes an empty slot for a new name, filled just below; the same name later gives
    // the same registrar.
    auto &registrar = engine->registrars[pluginName];
    if (!registrar)
        registrar.reset(new CorvanePluginRegistrar{engine, pluginName});
    return registrar.get();
}

void corvane_engine_set_next_frame_callback(CorvaneEngine *engine, CorvaneNextFrameCallback callback, void *userData)
{
    engine->nextFrame = callback;
    engine->nextFrameData = userData;
}

void corvane_engine_reload_system_fonts(CorvaneEngine *)
{
    report("system fonts reloaded");
}

void corvane_view_show_top_level(CorvaneView *, const char *) {}

int corvane_run_event_loop(void)
{
    return 1;
}

void corvane_webrtc_plugin_register_with_registrar(CorvanePluginRegistrar *registrar)
{
    // The registrar is null when it was asked for before the engine was running, and %s must not
    // be given a null pointer.
    report("plug-in registered: %s", registrar ? registrar->name.c_str() : "(no registrar)");
}

} // extern "C"
