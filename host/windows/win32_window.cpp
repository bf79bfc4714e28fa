#include "host/windows/win32_window.h"

#include "app/corvane_engine.h"

namespace corvane::windows_host {

namespace {

// One window class serves every window object of the process: it is registered with
// the first window and may only go once no object could create a window with it.
// Only the UI thread touches these.
int liveWindowObjects = 0;
bool windowClassRegistered = false;

constexpr std::u16string_view personalizeKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

int scaled(int logical, double scale)
{
    return static_cast<int>(logical * scale);
}

} // namespace

Win32Window::Win32Window(Win32Api &api) : _api(api)
{
    ++liveWindowObjects;
}

Win32Window::~Win32Window()
{
    destroy();
    // Unregistering only after DestroyWindow has returned: Windows refuses to
    // unregister a class while one of its windows still exists.
    if (--liveWindowObjects == 0 && windowClassRegistered) {
        _api.unregisterWindowClass(className);
        windowClassRegistered = false;
    }
}

bool Win32Window::create(std::u16string_view title, Point origin, Size size)
{
    destroy();

    if (!windowClassRegistered)
        windowClassRegistered = _api.registerWindowClass(className, &Win32Window::windowProcedure);

    const double scale = corvane_get_dpi_for_monitor(_api.monitorNearest(origin)) / 96.0;
    const NativeWindow window =
        _api.createWindow(className, title, {scaled(origin.x, scale), scaled(origin.y, scale)},
                          scaled(size.width, scale), scaled(size.height, scale), this);
    if (!window)
        return false;

    applyTitleBarTheme();
    return onCreated();
}

void Win32Window::show()
{
    if (_window)
        _api.showWindowNormal(_window);
}

void Win32Window::destroy()
{
    onDestroyed();
    if (_window) {
        // WM_DESTROY arrives before DestroyWindow returns and runs this sequence again;
        // forgetting the handle first keeps that nested run from destroying it twice.
        const NativeWindow window = _window;
        _window = nullptr;
        _api.destroyWindow(window);
    }
}

void Win32Window::setContentWindow(NativeWindow content)
{
    _content = content;
    _api.setParent(content, _window);
    _api.moveWindow(content, clientRect());
    _api.setFocus(content);
}

void Win32Window::setQuitWhenClosed(bool quitWhenClosed)
{
    _quitWhenClosed = quitWhenClosed;
}

Rect Win32Window::clientRect() const
{
    return _window ? _api.clientRect(_window) : Rect{};
}

LResult Win32Window::windowProcedure(Win32Api &api, NativeWindow window, unsigned message, WParam wparam,
                                     LParam lparam)
{
    if (message == message::nonClientCreate) {
        auto *self = static_cast<Win32Window *>(api.creationParameter(lparam));
        api.setWindowUserData(window, self);
        // Windows 10 before 1607 scales the frame and caption of a per-monitor aware
        // window only when asked; later versions do it themselves.
        api.enableNonClientDpiScaling(window);
        if (self)
            self->_window = window;
        return api.defaultWindowProcedure(window, message, wparam, lparam);
    }
    if (auto *self = static_cast<Win32Window *>(api.windowUserData(window)))
        return self->handleMessage(window, message, wparam, lparam);
    return api.defaultWindowProcedure(window, message, wparam, lparam);
}

LResult Win32Window::handleMessage(NativeWindow window, unsigned message, WParam wparam, LParam lparam)
{
    switch (message) {
    case message::destroy:
        _window = nullptr;
        destroy();
        if (_quitWhenClosed)
            _api.postQuitMessage(0);
        return 0;
    case message::dpiChanged:
        _api.setWindowPosition(window, _api.rectAt(lparam));
        return 0;
    case message::size:
        if (_content)
            _api.moveWindow(_content, clientRect());
        return 0;
    case message::activate:
        if (_content)
            _api.setFocus(_content);
        return 0;
    case message::colorizationChanged:
        applyTitleBarTheme();
        return 0;
    default:
        return _api.defaultWindowProcedure(window, message, wparam, lparam);
    }
}

bool Win32Window::onCreated()
{
    return true;
}

void Win32Window::onDestroyed() {}

void Win32Window::applyTitleBarTheme()
{
    if (!_window)
        return;
    // Only a readable DWORD says which mode the user chose; anything else keeps the
    // system's own title bar.
    const auto appsUseLightTheme = _api.readUserDword(personalizeKey, u"AppsUseLightTheme");
    if (appsUseLightTheme)
        _api.setWindowAttributeBool(_window, dwmUseImmersiveDarkMode, *appsUseLightTheme == 0);
}

} // namespace corvane::windows_host
