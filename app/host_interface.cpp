// The C functions of app/corvane_engine.h over the engine's C++ objects. Every one
// accepts the null handles a failed step leaves a host with.
#include "app/host_engine.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <iostream>

#ifdef Q_OS_WIN
#include <windows.h>

#include <shellscalingapi.h>
#endif

using namespace corvane;

extern "C" {

unsigned int corvane_get_dpi_for_monitor(void *monitor)
{
#ifdef Q_OS_WIN
    UINT x = 96;
    UINT y = 96;
    if (!monitor || FAILED(GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &x, &y)))
        return 96;
    return x;
#else
    Q_UNUSED(monitor)
    // Qt's device pixel ratio is this platform's scale: 96 DPI per logical pixel.
    ensureGuiApplication();
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<unsigned int>(qRound(96 * screen->devicePixelRatio())) : 96;
#endif
}

void corvane_resync_output_streams(void)
{
#ifdef Q_OS_WIN
    // This library may use another C runtime than the host, whose streams the host has
    // just reopened on its new console.
    if (GetConsoleWindow()) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
    std::ios::sync_with_stdio();
}

CorvaneEngine *corvane_engine_create(const CorvaneEngineProject *project)
{
    if (!project || project->entrypoint_argc < 0 || (project->entrypoint_argc > 0 && !project->entrypoint_argv))
        return nullptr;
    return reinterpret_cast<CorvaneEngine *>(new HostEngine(*project));
}

CorvaneViewController *corvane_view_controller_create(int width, int height, CorvaneEngine *engine)
{
    std::unique_ptr<HostEngine> owned(fromHandle(engine));
    if (!owned || width <= 0 || height <= 0)
        return nullptr;
    std::unique_ptr<QQuickWindow> window = owned->start();
    if (!window)
        return nullptr;
    return reinterpret_cast<CorvaneViewController *>(
        new HostViewController(std::move(owned), std::move(window), QSize(width, height)));
}

void corvane_view_controller_destroy(CorvaneViewController *controller)
{
    delete fromHandle(controller);
}

CorvaneEngine *corvane_view_controller_get_engine(CorvaneViewController *controller)
{
    return controller ? reinterpret_cast<CorvaneEngine *>(&fromHandle(controller)->engine()) : nullptr;
}

CorvaneView *corvane_view_controller_get_view(CorvaneViewController *controller)
{
    return reinterpret_cast<CorvaneView *>(controller);
}

void corvane_view_controller_force_redraw(CorvaneViewController *controller)
{
    if (controller)
        fromHandle(controller)->forceRedraw();
}

bool corvane_view_controller_handle_top_level_window_message(CorvaneViewController *, void *, unsigned int,
                                                             uintptr_t, intptr_t, intptr_t *)
{
    // Qt follows its native window by itself, also as a child of the host's window.
    return false;
}

void *corvane_view_get_native_window(CorvaneView *view)
{
    return view ? reinterpret_cast<void *>(fromHandle(view)->window()->winId()) : nullptr;
}

CorvanePluginRegistrar *corvane_engine_get_plugin_registrar(CorvaneEngine *engine, const char *plugin_name)
{
    if (!engine || !plugin_name)
        return nullptr;
    return reinterpret_cast<CorvanePluginRegistrar *>(fromHandle(engine)->registrar(QString::fromUtf8(plugin_name)));
}

void corvane_engine_set_next_frame_callback(CorvaneEngine *engine, CorvaneNextFrameCallback callback,
                                            void *user_data)
{
    if (engine)
        fromHandle(engine)->setNextFrameCallback(callback, user_data);
}

void corvane_engine_reload_system_fonts(CorvaneEngine *engine)
{
    if (engine)
        fromHandle(engine)->reloadSystemFonts();
}

void corvane_view_show_top_level(CorvaneView *view, const char *title)
{
    if (!view)
        return;
    QQuickWindow *window = fromHandle(view)->window();
    window->setTitle(QString::fromUtf8(title ? title : ""));
    window->show();
}

int corvane_run_event_loop(void)
{
    return QCoreApplication::instance() ? QGuiApplication::exec() : 1;
}

} // extern "C"
