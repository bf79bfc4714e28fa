#pragma once

// A scripted Windows and a scripted engine for the Windows host's logic: both write
// every call into one journal, in order, and behave as the script says.

#include "app/corvane_engine.h"
#include "host/windows/win32_api.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <variant>

namespace corvane::windows_host {

class ScriptedWindows final : public Win32Api {
public:
    ScriptedWindows();
    ~ScriptedWindows() override;

    // The script.
    bool parentConsole = false;
    bool debugger = false;
    bool consoleAllocates = true;
    bool standardOutputReopens = true;
    bool standardErrorReopens = true;
    std::optional<std::vector<std::u16string>> commandLine = std::vector<std::u16string>{u"corvane_app.exe"};
    bool windowCreationFails = false;
    // The values under the Personalize key: a REG_DWORD or a REG_SZ.
    std::map<std::u16string, std::variant<std::uint32_t, std::u16string>> personalize;

    // The engine's side of the script.
    unsigned monitorDpi = 96;
    bool viewControllerFails = false;
    bool viewControllerHasNoView = false;
    std::optional<LResult> engineAnswer; // the engine handles every message it is offered with this result
    QStringList engineArguments;
    QString engineAssetsPath;

    // What happened, one entry per call; `only` keeps the entries starting with one of its texts.
    QStringList journal(const QStringList &only = {}) const;
    void note(const QString &entry) { _journal.append(entry); }
    void clearJournal() { _journal.clear(); }

    // What the user and the system do while the message loop runs. `onIdle` runs once
    // when no message is left; without it GetMessageW fails, which ends the loop.
    void post(std::function<void()> message) { _queue.push_back(std::move(message)); }
    std::function<void()> onIdle;
    void closeByUser(NativeWindow window); // DefWindowProc's answer to WM_CLOSE
    LResult send(NativeWindow window, unsigned message, WParam wparam = 0, LParam lparam = 0);
    NativeWindow window(const QString &name) const;
    QString name(NativeWindow window) const;
    bool isVisible(NativeWindow window) const;

    // The engine's view, a window of this system.
    NativeWindow newView(int width, int height);
    static ScriptedWindows &current();

    bool attachParentConsole() override;
    bool isDebuggerPresent() override;
    bool allocConsole() override;
    bool reopenStandardOutputOnConsole() override;
    bool reopenStandardErrorOnConsole() override;
    void pointDescriptorAtStandardOutput(int descriptor) override;
    void synchroniseStandardStreams() override;
    void writeStandardError(std::string_view line) override;
    bool initialiseApartmentThreadedCom() override;
    void uninitialiseCom() override;
    std::u16string executableDirectory() override;
    std::optional<std::vector<std::u16string>> commandLineArguments() override;
    bool registerWindowClass(std::u16string_view name, WindowProcedure procedure) override;
    void unregisterWindowClass(std::u16string_view name) override;
    NativeMonitor monitorNearest(Point point) override;
    NativeWindow createWindow(std::u16string_view className, std::u16string_view title, Point origin, int width,
                              int height, void *creationParameter) override;
    void destroyWindow(NativeWindow window) override;
    void showWindowNormal(NativeWindow window) override;
    LResult defaultWindowProcedure(NativeWindow window, unsigned message, WParam wparam, LParam lparam) override;
    void *creationParameter(LParam nonClientCreateLparam) override;
    void setWindowUserData(NativeWindow window, void *data) override;
    void *windowUserData(NativeWindow window) override;
    bool enableNonClientDpiScaling(NativeWindow window) override;
    Rect clientRect(NativeWindow window) override;
    Rect rectAt(LParam pointerToRect) override;
    void setWindowPosition(NativeWindow window, Rect rect) override;
    void setParent(NativeWindow child, NativeWindow parent) override;
    void moveWindow(NativeWindow window, Rect rect) override;
    void setFocus(NativeWindow window) override;
    void postQuitMessage(int exitCode) override;
    int getMessage() override;
    void translateAndDispatchMessage() override;
    std::optional<std::uint32_t> readUserDword(std::u16string_view subkey, std::u16string_view value) override;
    void setWindowAttributeBool(NativeWindow window, unsigned attribute, bool value) override;

private:
    struct Window {
        QString name;
        Rect client;
        void *userData = nullptr;
        bool visible = false;
        bool alive = true;
    };
    NativeWindow add(const QString &name, int width, int height);

    QStringList _journal;
    std::map<NativeWindow, Window> _windows;
    int _mainWindows = 0;
    int _views = 0;
    WindowProcedure _procedure = nullptr;
    std::deque<std::function<void()>> _queue;
    std::function<void()> _dispatching;
    bool _quit = false;
};

} // namespace corvane::windows_host
