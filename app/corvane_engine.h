/* The UI engine as its hosts see it: the `app` library runs Corvane's whole user
 * interface and exposes only these C functions and opaque handles, so a host program
 * needs no Qt header and no C++ ABI agreement with the library.
 *
 * Every function is called on the host's one UI thread, the thread that also runs the
 * message loop (Windows: the host's GetMessageW loop; elsewhere corvane_run_event_loop).
 * Texts are UTF-8 and zero-terminated. */
#ifndef CORVANE_ENGINE_H
#define CORVANE_ENGINE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(CORVANE_ENGINE_IMPLEMENTATION)
#define CORVANE_ENGINE_EXPORT __declspec(dllexport)
#else
#define CORVANE_ENGINE_EXPORT __declspec(dllimport)
#endif
#else
#define CORVANE_ENGINE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorvaneEngine CorvaneEngine;
typedef struct CorvaneViewController CorvaneViewController;
typedef struct CorvaneView CorvaneView;
typedef struct CorvanePluginRegistrar CorvanePluginRegistrar;

/* What the engine runs. The engine copies everything it keeps, so the record and its
 * texts only need to live for the call that takes them. */
typedef struct CorvaneEngineProject {
    /* Folder of the application's files on disk (fonts in its "fonts" subfolder are
     * made available to the application); NULL or empty when there is none. */
    const char *assets_path;
    /* Entry point of the application; NULL or empty for the default one, "main". */
    const char *entrypoint;
    /* The host's command-line arguments without the program name. The application's
     * entry point takes no arguments and the UI toolkit never sees them: nothing on the
     * command line changes what the application does. */
    int entrypoint_argc;
    const char *const *entrypoint_argv;
} CorvaneEngineProject;

typedef void (*CorvaneNextFrameCallback)(void *user_data);

/* DPI of a monitor (96 means 100 %). Windows: an HMONITOR. Elsewhere NULL asks for the
 * screen a new view opens on. */
CORVANE_ENGINE_EXPORT unsigned int corvane_get_dpi_for_monitor(void *monitor);

/* Makes the engine's own standard output and error follow a console the host has just
 * attached (Windows hosts that allocate a console after start). */
CORVANE_ENGINE_EXPORT void corvane_resync_output_streams(void);

/* An engine for the project, not yet running: a view controller starts it. NULL when
 * the project is unusable. */
CORVANE_ENGINE_EXPORT CorvaneEngine *corvane_engine_create(const CorvaneEngineProject *project);

/* Starts the engine with one view of width x height physical pixels and takes
 * ownership of the engine, also when it fails (the engine is then released). NULL when
 * the application cannot be started. The view is hidden: a host shows it (Windows: the
 * window it has parented the view into) from the next-frame callback. */
CORVANE_ENGINE_EXPORT CorvaneViewController *corvane_view_controller_create(int width, int height,
                                                                           CorvaneEngine *engine);

/* Shuts down and releases the view and the engine. */
CORVANE_ENGINE_EXPORT void corvane_view_controller_destroy(CorvaneViewController *controller);

CORVANE_ENGINE_EXPORT CorvaneEngine *corvane_view_controller_get_engine(CorvaneViewController *controller);
CORVANE_ENGINE_EXPORT CorvaneView *corvane_view_controller_get_view(CorvaneViewController *controller);

/* Schedules a frame even when nothing changed. A view that cannot be presented yet
 * (hidden, or inside a hidden window) still draws that frame, off screen. */
CORVANE_ENGINE_EXPORT void corvane_view_controller_force_redraw(CorvaneViewController *controller);

/* Offers a message of the host's top-level window to the engine first. Returns true
 * when the engine handled it; *result then holds the message's result. */
CORVANE_ENGINE_EXPORT bool corvane_view_controller_handle_top_level_window_message(
    CorvaneViewController *controller, void *window, unsigned int message, uintptr_t wparam,
    intptr_t lparam, intptr_t *result);

/* The view's native window (Windows: its HWND, which the host parents into its own). */
CORVANE_ENGINE_EXPORT void *corvane_view_get_native_window(CorvaneView *view);

/* The registrar of the named plug-in; NULL before a view controller runs the engine.
 * The engine owns it. */
CORVANE_ENGINE_EXPORT CorvanePluginRegistrar *corvane_engine_get_plugin_registrar(CorvaneEngine *engine,
                                                                                const char *plugin_name);

/* Runs the callback once, after the next frame has been drawn; replaces a callback
 * that has not run yet. NULL clears it. */
CORVANE_ENGINE_EXPORT void corvane_engine_set_next_frame_callback(CorvaneEngine *engine,
                                                                  CorvaneNextFrameCallback callback,
                                                                  void *user_data);

/* Re-reads the fonts installed on the system (after the system reports a change). */
CORVANE_ENGINE_EXPORT void corvane_engine_reload_system_fonts(CorvaneEngine *engine);

/* For hosts whose windowing system offers them no window of their own to parent the
 * view into (Linux, X11 or Wayland through the engine's toolkit): the view itself
 * becomes the top-level window, and the engine runs the event loop. */
CORVANE_ENGINE_EXPORT void corvane_view_show_top_level(CorvaneView *view, const char *title);
/* Returns the exit code once the last shown view has been closed. */
CORVANE_ENGINE_EXPORT int corvane_run_event_loop(void);

/* The native WebRTC plug-in: where the media stack is initialised and its QML types are
 * registered with the engine. A host registers it once, with the registrar the engine
 * gives under CORVANE_WEBRTC_PLUGIN_NAME, before the application needs media. */
#define CORVANE_WEBRTC_PLUGIN_NAME "CorvaneWebRtcPlugin"
CORVANE_ENGINE_EXPORT void corvane_webrtc_plugin_register_with_registrar(CorvanePluginRegistrar *registrar);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_ENGINE_H */
