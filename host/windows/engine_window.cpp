#include "host/windows/engine_window.h"

#include "app/corvane_engine.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane::windows_host {

namespace {

CorvaneEngine *createEngine(const EngineProject &project)
{
    const std::string assetsPath = utf8FromUtf16(project.assetsPath);
    std::vector<const char *> argv;
    for (const std::string &argument : project.entrypointArguments)
        argv.push_back(argument.c_str());
    const CorvaneEngineProject cProject{assetsPath.c_str(), project.entrypoint.c_str(), static_cast<int>(argv.size()),
                                        argv.data()};
    return corvane_engine_create(&cProject);
}

} // namespace

EngineWindow::EngineWindow(Win32Api &api, EngineProject project) : Win32Window(api), _project(std::move(project)) {}

EngineWindow::~EngineWindow()
{
    // The base destructor would see only the base part of this object; the view
    // controller has to go while this part still exists, before the window itself.
    destroy();
}

bool EngineWindow::onCreated()
{
    if (!Win32Window::onCreated())
        return false;

    const Rect frame = clientRect();
    releaseController();
    _controller = corvane_view_controller_create(frame.width(), frame.height(), createEngine(_project));
    if (!_controller) {
        api().writeStandardError("Failed to create view controller.\n");
        return false;
    }
    CorvaneEngine *engine = corvane_view_controller_get_engine(_controller);
    CorvaneView *view = corvane_view_controller_get_view(_controller);
    if (!engine || !view)
        return false;

    corvane_webrtc_plugin_register_with_registrar(
        corvane_engine_get_plugin_registrar(engine, CORVANE_WEBRTC_PLUGIN_NAME));
    setContentWindow(corvane_view_get_native_window(view));

    corvane_engine_set_next_frame_callback(
        engine, [](void *window) { static_cast<EngineWindow *>(window)->show(); }, this);
    // The first frame may already be finished before the callback was set; a forced
    // frame makes sure one more follows, so the window appears exactly when the
    // application has drawn itself and never shows an empty frame.
    corvane_view_controller_force_redraw(_controller);
    return true;
}

LResult EngineWindow::handleMessage(NativeWindow window, unsigned message, WParam wparam, LParam lparam)
{
    if (_controller) {
        intptr_t result = 0;
        if (corvane_view_controller_handle_top_level_window_message(_controller, window, message, wparam, lparam,
                                                                    &result))
            return result;
        if (message == message::fontChange)
            corvane_engine_reload_system_fonts(corvane_view_controller_get_engine(_controller));
    }
    return Win32Window::handleMessage(window, message, wparam, lparam);
}

void EngineWindow::onDestroyed()
{
    releaseController();
    Win32Window::onDestroyed();
}

void EngineWindow::releaseController()
{
    if (_controller)
        corvane_view_controller_destroy(std::exchange(_controller, nullptr));
}

} // namespace corvane::windows_host
