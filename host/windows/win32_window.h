#pragma once

#include "host/windows/win32_api.h"

#include <string_view>

namespace corvane::windows_host {

struct Size {
    int width = 0;
    int height = 0;
};

// A top-level window of the program's own class that scales with the monitor's DPI,
// follows the system's light or dark app mode in its title bar, and lets one content
// window fill its client area.
class Win32Window {
public:
    explicit Win32Window(Win32Api &api);
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the window hidden, `origin` and `size` in logical units of the monitor
    // nearest to `origin`; any window this object had before is destroyed first.
    bool create(std::u16string_view title, Point origin, Size size);
    void show();
    // The destroy sequence; also what closing the window runs.
    void destroy();
    void setContentWindow(NativeWindow content);
    void setQuitWhenClosed(bool quitWhenClosed);

    NativeWindow handle() const { return _window; }
    Rect clientRect() const;

    // Registered with the window class: routes each message to the window's object.
    static LResult windowProcedure(Win32Api &api, NativeWindow window, unsigned message, WParam wparam,
                                   LParam lparam);

    static constexpr std::u16string_view className = u"CorvaneWindow";

protected:
    virtual LResult handleMessage(NativeWindow window, unsigned message, WParam wparam, LParam lparam);
    virtual bool onCreated();
    virtual void onDestroyed();

    Win32Api &api() const { return _api; }

private:
    void applyTitleBarTheme();

    Win32Api &_api;
    bool _quitWhenClosed = false;
    NativeWindow _window = nullptr;
    NativeWindow _content = nullptr;
};

} // namespace corvane::windows_host
