#pragma once

// The engine behind app/corvane_engine.h: Qt Quick running the application in one
// window that the host either parents into its own (Windows) or shows as the top-level
// window (Linux).

#include "app/corvane_engine.h"

#include <QElapsedTimer>
#include <QQuickWindow>
#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <utility>

class QQmlEngine;
class QWindow;

namespace corvane {

class ApplicationRun;
class HostEngine;

class HostPluginRegistrar {
public:
    HostPluginRegistrar(HostEngine &engine, QString pluginName) : _engine(engine), _pluginName(std::move(pluginName)) {}
    HostEngine &engine() const { return _engine; }
    const QString &pluginName() const { return _pluginName; }

private:
    HostEngine &_engine;
    QString _pluginName;
};

class HostEngine {
public:
    explicit HostEngine(const CorvaneEngineProject &project);
    ~HostEngine();
    HostEngine(const HostEngine &) = delete;
    HostEngine &operator=(const HostEngine &) = delete;

    // Starts the application and creates its root window, hidden, which the caller
    // then owns; nothing when the entry point is unknown or the window cannot be made.
    std::unique_ptr<QQuickWindow> start();
    bool isRunning() const { return _application != nullptr; }

    HostPluginRegistrar *registrar(const QString &pluginName);
    void markPluginRegistered(const QString &pluginName) { _registeredPlugins.insert(pluginName); }
    bool isPluginRegistered(const QString &pluginName) const { return _registeredPlugins.contains(pluginName); }

    void setNextFrameCallback(CorvaneNextFrameCallback callback, void *userData);
    // A frame has been drawn (on screen or off screen): the pending callback runs.
    void frameDrawn();

    void reloadSystemFonts();

    qint64 millisecondsSinceCreated() const { return _sinceCreated.elapsed(); }

private:
    void addAssetFonts();

    QString _assetsPath;
    QString _entrypoint;
    QElapsedTimer _sinceCreated;
    QList<int> _assetFonts;

    // The QML engine goes before the objects it was given: members are destroyed in
    // reverse order.
    std::unique_ptr<ApplicationRun> _application;
    std::unique_ptr<QQmlEngine> _qml;

    std::map<QString, std::unique_ptr<HostPluginRegistrar>> _registrars;
    QSet<QString> _registeredPlugins;
    CorvaneNextFrameCallback _nextFrame = nullptr;
    void *_nextFrameData = nullptr;
};

class HostViewController {
public:
    HostViewController(std::unique_ptr<HostEngine> engine, std::unique_ptr<QQuickWindow> window, QSize physicalSize);
    ~HostViewController();
    HostViewController(const HostViewController &) = delete;
    HostViewController &operator=(const HostViewController &) = delete;

    HostEngine &engine() const { return *_engine; }
    QQuickWindow *window() const { return _window.get(); }
    void forceRedraw();

private:
    void drawOffScreen();

    std::unique_ptr<HostEngine> _engine;
#ifdef Q_OS_WIN
    // The view's never-shown native parent until the host takes the view into its window.
    std::unique_ptr<QWindow> _parking;
#endif
    std::unique_ptr<QQuickWindow> _window;
    bool _offScreenFramePending = false;
    bool _shownFrameLogged = false;
};

// Makes the process's QGuiApplication unless the process has one.
void ensureGuiApplication();

// The objects behind the handles of the C interface (a view is its controller's window).
HostEngine *fromHandle(CorvaneEngine *engine);
HostViewController *fromHandle(CorvaneViewController *controller);
HostViewController *fromHandle(CorvaneView *view);
HostPluginRegistrar *fromHandle(CorvanePluginRegistrar *registrar);

} // namespace corvane
