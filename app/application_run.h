#pragma once

#include "app/composition_root.h"

#include <QSettings>
#include <QUrl>

class QQmlEngine;

namespace corvane {

// The application's entry point as the engine runs it: its settings and long-lived
// objects, provided to the engine that will create its root window. It takes no
// arguments, so nothing on the command line changes what the application does.
class ApplicationRun {
public:
    explicit ApplicationRun(QQmlEngine &engine);

    // The root window the engine creates once the application is provided.
    static QUrl rootComponent();

private:
    QSettings _settings;
    CompositionRoot _root;
};

} // namespace corvane
