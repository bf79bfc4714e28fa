#include "host/windows/host_start.h"

#include "app/corvane_engine.h"
#include "host/windows/engine_window.h"

#include <utility>

namespace corvane::windows_host {

namespace {

// A GUI program has no console: it borrows the one of a command prompt that started
// it, and makes one of its own only under a debugger. Started from Explorer it stays
// without one.
void prepareConsole(Win32Api &api)
{
    if (api.attachParentConsole() || !api.isDebuggerPresent() || !api.allocConsole())
        return;
    if (!api.reopenStandardOutputOnConsole())
        api.pointDescriptorAtStandardOutput(1);
    if (!api.reopenStandardErrorOnConsole())
        api.pointDescriptorAtStandardOutput(2);
    api.synchroniseStandardStreams();
    corvane_resync_output_streams();
}

} // namespace

int runHost(Win32Api &api)
{
    prepareConsole(api);
    // The engine and its plug-ins use COM objects that need a single-threaded apartment.
    api.initialiseApartmentThreadedCom();

    EngineProject project = projectBeside(api.executableDirectory());
    project.entrypointArguments = entrypointArguments(api.commandLineArguments());

    {
        EngineWindow window(api, std::move(project));
        if (!window.create(u"Corvane", {10, 10}, {1280, 720}))
            return 1;
        window.setQuitWhenClosed(true);

        // GetMessageW answers -1 on an error; looping on it would spin forever.
        while (api.getMessage() > 0)
            api.translateAndDispatchMessage();
        // Leaving this scope releases the engine (if the loop ended without the window
        // being closed) while COM is still initialised for the objects it releases.
    }
    api.uninitialiseCom();
    return 0;
}

} // namespace corvane::windows_host
