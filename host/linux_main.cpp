// corvane_app on Linux: runs the engine in data/libapp.so beside the executable (found
// through the run path) and shows its view as the main window at the first frame.
#include "app/corvane_engine.h"

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string executableDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    const std::string executable(path, static_cast<size_t>(length));
    return executable.substr(0, executable.find_last_of('/'));
}

int scaled(int logical, unsigned int dpi)
{
    return static_cast<int>(logical * (dpi / 96.0));
}

} // namespace

int main(int argc, char **argv)
{
    const std::string assets = executableDirectory() + "/data/assets";
    const CorvaneEngineProject project{assets.c_str(), "", argc - 1, argv + 1};
    CorvaneEngine *engine = corvane_engine_create(&project);

    const unsigned int dpi = corvane_get_dpi_for_monitor(nullptr);
    CorvaneViewController *controller = corvane_view_controller_create(scaled(1280, dpi), scaled(720, dpi), engine);
    if (!controller) {
        std::fputs("Failed to create view controller.\n", stderr);
        return 1;
    }
    engine = corvane_view_controller_get_engine(controller);
    CorvaneView *view = corvane_view_controller_get_view(controller);

    corvane_webrtc_plugin_register_with_registrar(
        corvane_engine_get_plugin_registrar(engine, CORVANE_WEBRTC_PLUGIN_NAME));
    // Shown only once the application has drawn itself: never an empty frame.
    corvane_engine_set_next_frame_callback(
        engine, [](void *view) { corvane_view_show_top_level(static_cast<CorvaneView *>(view), "Corvane"); }, view);
    corvane_view_controller_force_redraw(controller);

    const int exitCode = corvane_run_event_loop();
    corvane_view_controller_destroy(controller);
    return exitCode;
}
