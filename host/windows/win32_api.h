#pragma once

// The few operating-system calls the Windows host makes, behind one interface: the
// host's own logic (windows, start sequence) then builds with any C++ compiler and is
// tested on Linux against a scripted system, and only win32_api.cpp sees <windows.h>.
// Handles and message parameters keep their Win32 meaning in portable types.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::windows_host {

using NativeWindow = void *;  // HWND
using NativeMonitor = void *; // HMONITOR
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Message numbers as Windows defines them (win32_api.cpp checks them against <windows.h>).
namespace message {
inline constexpr unsigned destroy = 0x0002;             // WM_DESTROY
inline constexpr unsigned size = 0x0005;                // WM_SIZE
inline constexpr unsigned activate = 0x0006;            // WM_ACTIVATE
inline constexpr unsigned fontChange = 0x001D;          // WM_FONTCHANGE
inline constexpr unsigned nonClientCreate = 0x0081;     // WM_NCCREATE
inline constexpr unsigned dpiChanged = 0x02E0;          // WM_DPICHANGED
inline constexpr unsigned colorizationChanged = 0x0320; // WM_DWMCOLORIZATIONCOLORCHANGED
} // namespace message

// DWMWA_USE_IMMERSIVE_DARK_MODE: documented from Windows 11 and honoured by Windows 10 20H1.
inline constexpr unsigned dwmUseImmersiveDarkMode = 20;

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point &) const = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect &) const = default;
};

class Win32Api;

// The window procedure as the host writes it; the system layer calls it for every
// message of a window of the registered class.
using WindowProcedure = LResult (*)(Win32Api &api, NativeWindow window, unsigned message, WParam wparam,
                                    LParam lparam);

class Win32Api {
public:
    virtual ~Win32Api() = default;

    // Console and standard streams.
    virtual bool attachParentConsole() = 0;       // AttachConsole(ATTACH_PARENT_PROCESS)
    virtual bool isDebuggerPresent() = 0;
    virtual bool allocConsole() = 0;
    virtual bool reopenStandardOutputOnConsole() = 0; // stdout on "CONOUT$"
    virtual bool reopenStandardErrorOnConsole() = 0;  // stderr on "CONOUT$"
    virtual void pointDescriptorAtStandardOutput(int descriptor) = 0; // _dup2(_fileno(stdout), descriptor)
    virtual void synchroniseStandardStreams() = 0;   // std::ios::sync_with_stdio()
    virtual void writeStandardError(std::string_view line) = 0;

    // COM on this thread.
    virtual bool initialiseApartmentThreadedCom() = 0;
    virtual void uninitialiseCom() = 0;

    // The process.
    virtual std::u16string executableDirectory() = 0;
    // The command line split into arguments, program name first; nothing when it cannot be split.
    virtual std::optional<std::vector<std::u16string>> commandLineArguments() = 0;

    // The window class of the program (arrow cursor, icon 101, redrawn on resize, no background).
    virtual bool registerWindowClass(std::u16string_view name, WindowProcedure procedure) = 0;
    virtual void unregisterWindowClass(std::u16string_view name) = 0;

    // Windows.
    virtual NativeMonitor monitorNearest(Point point) = 0;
    // A hidden WS_OVERLAPPEDWINDOW window; `creationParameter` arrives with WM_NCCREATE.
    virtual NativeWindow createWindow(std::u16string_view className, std::u16string_view title, Point origin,
                                      int width, int height, void *creationParameter) = 0;
    virtual void destroyWindow(NativeWindow window) = 0;
    virtual void showWindowNormal(NativeWindow window) = 0;
    virtual LResult defaultWindowProcedure(NativeWindow window, unsigned message, WParam wparam, LParam lparam) = 0;
    virtual void *creationParameter(LParam nonClientCreateLparam) = 0; // CREATESTRUCTW::lpCreateParams
    virtual void setWindowUserData(NativeWindow window, void *data) = 0; // GWLP_USERDATA
    virtual void *windowUserData(NativeWindow window) = 0;
    // User32's EnableNonClientDpiScaling when this Windows has it; false when it has not.
    virtual bool enableNonClientDpiScaling(NativeWindow window) = 0;
    virtual Rect clientRect(NativeWindow window) = 0;
    virtual Rect rectAt(LParam pointerToRect) = 0; // the RECT that WM_DPICHANGED points to
    virtual void setWindowPosition(NativeWindow window, Rect rect) = 0; // SWP_NOZORDER | SWP_NOACTIVATE
    virtual void setParent(NativeWindow child, NativeWindow parent) = 0;
    virtual void moveWindow(NativeWindow window, Rect rect) = 0; // repainted
    virtual void setFocus(NativeWindow window) = 0;
    virtual void postQuitMessage(int exitCode) = 0;

    // The message loop: GetMessageW for all windows (> 0 a message, 0 WM_QUIT, -1 an error),
    // then TranslateMessage and DispatchMessageW of that message.
    virtual int getMessage() = 0;
    virtual void translateAndDispatchMessage() = 0;

    // Theme of the title bar.
    // A REG_DWORD value under HKEY_CURRENT_USER; nothing when missing or of another type.
    virtual std::optional<std::uint32_t> readUserDword(std::u16string_view subkey, std::u16string_view value) = 0;
    virtual void setWindowAttributeBool(NativeWindow window, unsigned attribute, bool value) = 0;
};

// The calls of the running Windows system (only Windows builds have it).
std::unique_ptr<Win32Api> systemApi();

} // namespace corvane::windows_host
