#pragma once

#include "host/windows/engine_project.h"
#include "host/windows/win32_window.h"

struct CorvaneViewController;

namespace corvane::windows_host {

// The main window: hosts the engine's view, which draws the whole application, and
// appears with the application's first frame.
class EngineWindow : public Win32Window {
public:
    EngineWindow(Win32Api &api, EngineProject project);
    ~EngineWindow() override;

protected:
    LResult handleMessage(NativeWindow window, unsigned message, WParam wparam, LParam lparam) override;
    bool onCreated() override;
    void onDestroyed() override;

private:
    void releaseController();

    EngineProject _project;
    CorvaneViewController *_controller = nullptr;
};

} // namespace corvane::windows_host
