// The layer's Windows side: each operation is the one system call its name says.
#include "host/windows/win32_api.h"

#include <windows.h>

#include <dwmapi.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <type_traits>

namespace corvane::windows_host {

// The header repeats these numbers because it does not include <windows.h>; a wrong one stops the
// build here instead of sending messages to the wrong case.
static_assert(message::destroy == WM_DESTROY && message::size == WM_SIZE && message::activate == WM_ACTIVATE &&
              message::fontChange == WM_FONTCHANGE && message::nonClientCreate == WM_NCCREATE &&
              message::dpiChanged == WM_DPICHANGED &&
              message::colorizationChanged == WM_DWMCOLORIZATIONCOLORCHANGED);
// Identical types let results and parameters, some of which carry pointers, pass between the layer
// and Windows without casts.
static_assert(std::is_same_v<LResult, LRESULT> && std::is_same_v<WParam, WPARAM> && std::is_same_v<LParam, LPARAM>);

namespace {

constexpr int applicationIcon = 101;

// wchar_t has 16 bits on Windows, so units are copied one to one, unpaired surrogates included;
// utf16 does the same in the other direction.
std::wstring wide(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

std::u16string utf16(std::wstring_view text)
{
    return std::u16string(text.begin(), text.end());
}

HWND hwnd(NativeWindow window)
{
    return static_cast<HWND>(window);
}

// The system calls a plain function for every message; it hands the message to the
// host's procedure together with the layer that procedure works through.
Win32Api *procedureApi = nullptr;
// One pair serves the whole process, and a later registration replaces both. The layer is not
// owned here, so it must outlive every window of the class.
WindowProcedure procedure = nullptr;

LRESULT CALLBACK dispatchToProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return procedure(*procedureApi, window, message, wparam, lparam);
}

// Its only member state is the message held between getMessage and translateAndDispatchMessage;
// registerWindowClass also publishes the object itself to dispatchToProcedure.
class SystemApi final : public Win32Api {
public:
    bool attachParentConsole() override { return AttachConsole(ATTACH_PARENT_PROCESS) != 0; }
    bool isDebuggerPresent() override { return IsDebuggerPresent() != 0; }
    bool allocConsole() override { return AllocConsole() != 0; }
    bool reopenStandardOutputOnConsole() override { return std::freopen("CONOUT$", "w", stdout) != nullptr; }
    bool reopenStandardErrorOnConsole() override { return std::freopen("CONOUT$", "w", stderr) != nullptr; }
    void pointDescriptorAtStandardOutput(int descriptor) override { _dup2(_fileno(stdout), descriptor); }
    void synchroniseStandardStreams() override { std::ios::sync_with_stdio(); }
    void writeStandardError(std::string_view line) override
    {
        // Written by length, because a string_view need not end in a null character.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

    bool initialiseApartmentThreadedCom() override
    {
        // SUCCEEDED also accepts S_FALSE, the answer when this thread already has COM initialised;
        // that success needs its own CoUninitialize too.
        return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    }
    void uninitialiseCom() override { CoUninitialize(); }

    std::u16string executableDirectory() override
    {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            // A path that does not fit is cut off and the full buffer size returned, so only a
            // smaller length proves the path complete. The buffer doubles until then: 260, 520,
            // 1040 characters.
            const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (length == 0)
                return {};
            if (length < path.size()) {
                path.resize(length);
                break;
            }
            path.resize(path.size() * 2);
        }
        // Drops the file name and the backslash before it: C:\Apps\host.exe gives C:\Apps, the
        // form projectBeside appends to.
        return utf16(std::wstring_view(path).substr(0, path.find_last_of(L'\\')));
    }

    std::optional<std::vector<std::u16string>> commandLineArguments() override
    {
        int count = 0;
        wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
        if (!arguments)
            return std::nullopt;
        std::vector<std::u16string> result;
        for (int i = 0; i < count; ++i)
            result.push_back(utf16(arguments[i]));
        // The pointer array and its strings are one allocation, freed together, which is why the
        // arguments are copied out first.
        LocalFree(arguments);
        return result;
    }

    bool registerWindowClass(std::u16string_view name, WindowProcedure windowProcedure) override
    {
        // Both are set before the class exists, since creating a window already sends messages
        // through dispatchToProcedure.
        procedureApi = this;
        procedure = windowProcedure;
        // A named string, because windowClass keeps just a pointer to its characters until
        // RegisterClassW has run.
        const std::wstring className = wide(name);
        WNDCLASSW windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = dispatchToProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(applicationIcon));
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = className.c_str();
        return RegisterClassW(&windowClass) != 0;
    }

    void unregisterWindowClass(std::u16string_view name) override
    {
        UnregisterClassW(wide(name).c_str(), GetModuleHandleW(nullptr));
    }

    NativeMonitor monitorNearest(Point point) override
    {
        return MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONEAREST);
    }

    NativeWindow createWindow(std::u16string_view className, std::u16string_view title, Point origin, int width,
                              int height, void *creationParameter) override
    {
        // WM_NCCREATE is handled before this call returns, so the window object already knows its
        // handle by then. Width and height cover the frame as well as the client area.
        return CreateWindowExW(0, wide(className).c_str(), wide(title).c_str(), WS_OVERLAPPEDWINDOW, origin.x,
                               origin.y, width, height, nullptr, nullptr, GetModuleHandleW(nullptr),
                               creationParameter);
    }

    void destroyWindow(NativeWindow window) override { DestroyWindow(hwnd(window)); }
    void showWindowNormal(NativeWindow window) override { ShowWindow(hwnd(window), SW_SHOWNORMAL); }

    LResult defaultWindowProcedure(NativeWindow window, unsigned message, WParam wparam, LParam lparam) override
    {
        return DefWindowProcW(hwnd(window), message, wparam, lparam);
    }

    void *creationParameter(LParam nonClientCreateLparam) override
    {
        // Valid only for the lparam of WM_NCCREATE; other messages carry something else there.
        return reinterpret_cast<const CREATESTRUCTW *>(nonClientCreateLparam)->lpCreateParams;
    }

    void setWindowUserData(NativeWindow window, void *data) override
    {
        SetWindowLongPtrW(hwnd(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
    }

    void *windowUserData(NativeWindow window) override
    {
        // Null until setWindowUserData has run. Some messages, such as WM_GETMINMAXINFO, come
        // before WM_NCCREATE, so callers must expect null.
        return reinterpret_cast<void *>(GetWindowLongPtrW(hwnd(window), GWLP_USERDATA));
    }

    bool enableNonClientDpiScaling(NativeWindow window) override
    {
        // Looked up at run time: Windows 10 before 1607 does not have it.
        HMODULE user32 = LoadLibraryA("User32.dll");
        if (!user32)
            return false;
        using EnableScaling = BOOL(WINAPI *)(HWND);
        // GetProcAddress returns a generic function pointer; the step through void (*)() is the
        // form GCC accepts without a function-type cast warning.
        const auto enableScaling = reinterpret_cast<EnableScaling>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
        // A missing function gives null, and the short circuit then yields false without a call.
        // FreeLibrary below balances the LoadLibraryA count.
        const bool enabled = enableScaling && enableScaling(hwnd(window));
        FreeLibrary(user32);
        return enabled;
    }

    Rect clientRect(NativeWindow window) override
    {
        // Zeroed first, so a failed call yields an empty rectangle. On success left and top are 0,
        // as client coordinates start at the corner.
        RECT rect{};
        GetClientRect(hwnd(window), &rect);
        return {rect.left, rect.top, rect.right, rect.bottom};
    }

    Rect rectAt(LParam pointerToRect) override
    {
        const auto *rect = reinterpret_cast<const RECT *>(pointerToRect);
        // Copied by value, because the RECT belongs to the message's sender.
        return {rect->left, rect->top, rect->right, rect->bottom};
    }

    void setWindowPosition(NativeWindow window, Rect rect) override
    {
        // Windows takes a size, not a far corner: 100, 100, 1060, 640 becomes 960 by 540.
        // SWP_NOZORDER makes it ignore the null insert-after handle.
        SetWindowPos(hwnd(window), nullptr, rect.left, rect.top, rect.width(), rect.height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }

    void setParent(NativeWindow child, NativeWindow parent) override { SetParent(hwnd(child), hwnd(parent)); }

    void moveWindow(NativeWindow window, Rect rect) override
    {
        MoveWindow(hwnd(window), rect.left, rect.top, rect.width(), rect.height(), TRUE);
    }

    void setFocus(NativeWindow window) override { SetFocus(hwnd(window)); }
    void postQuitMessage(int exitCode) override { PostQuitMessage(exitCode); }

    // The BOOL result is passed on as an int, so -1 stays distinct from a message and from
    // WM_QUIT.
    int getMessage() override { return GetMessageW(&_message, nullptr, 0, 0); }
    void translateAndDispatchMessage() override
    {
        // Works on what the last getMessage stored, so call it only after a positive result.
        // Translation comes first: it posts the character messages for key presses, which a later
        // getMessage picks up.
        TranslateMessage(&_message);
        DispatchMessageW(&_message);
    }

    std::optional<std::uint32_t> readUserDword(std::u16string_view subkey, std::u16string_view value) override
    {
        DWORD data = 0;
        // In: the room in data; out: the bytes stored. The type filter in the call makes a value
        // of another type fail instead of being misread.
        DWORD size = sizeof data;
        if (RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(), wide(value).c_str(), RRF_RT_REG_DWORD, nullptr,
                         &data, &size) != ERROR_SUCCESS)
            return std::nullopt;
        return data;
    }

    void setWindowAttributeBool(NativeWindow window, unsigned attribute, bool value) override
    {
        // The attribute is read as a four-byte BOOL, so a one-byte C++ bool cannot be passed
        // directly. The result is ignored: where Windows rejects the attribute, the title bar
        // stays as it was.
        const BOOL data = value ? TRUE : FALSE;
        DwmSetWindowAttribute(hwnd(window), attribute, &data, sizeof data);
    }

private:
    MSG _message{};
};

} // namespace

std::unique_ptr<Win32Api> systemApi()
{
    // The caller owns the layer; wWinMain's temporary lives until runHost has returned, and so
    // outlasts the windows made there.
    return std::make_unique<SystemApi>();
}

} // namespace corvane::windows_host
