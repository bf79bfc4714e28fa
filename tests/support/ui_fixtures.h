#pragma once

#include "app/composition_root.h"
#include "platform/localization/localization.h"

#include <QQmlApplicationEngine>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace corvane::test {

// The application as a user starts it, with settings of its own that start empty and
// English as the system's language.
class ApplicationUnderTest {
public:
    ApplicationUnderTest();

    QSettings &settings() { return _settings; }
    CompositionRoot &root() { return _root; }

    // Loads the application's main window and shows it, at `size` if one is given. On
    // failure the running test fails and there is no window.
    void showMainWindow(QSize size = {});
    QQuickWindow *mainWindow() const { return _mainWindow; }

private:
    QTemporaryDir _settingsDir;
    QSettings _settings;
    CompositionRoot _root;
    // Goes first: the window's bindings use the root's objects.
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow *_mainWindow = nullptr;
};

// The application's QML types without the application around them: the Material style,
// English texts from settings of their own, and engines that know the Corvane module.
class QmlTypesUnderTest {
public:
    QmlTypesUnderTest();

    Localization &localization() { return _localization; }
    std::unique_ptr<QQmlEngine> createEngine();

private:
    QTemporaryDir _settingsDir;
    QSettings _settings;
    Localization _localization;
};

} // namespace corvane::test
