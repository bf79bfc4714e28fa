#include "main.h"

#include "app/composition_root.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>

namespace {
Q_LOGGING_CATEGORY(lcStartup, "corvane.startup")
}

int corvane_app_main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();

    // 1. The UI toolkit, before anything asynchronous.
    QGuiApplication application(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Corvane"));
    QGuiApplication::setApplicationName(QStringLiteral("Corvane"));

    // 2. Settings and the start language, ready before the first screen. On the
    // desktop the start location is the working directory as a file location.
    QSettings settings;
    corvane::CompositionRoot root(settings, QStringLiteral(":/assets/translations"),
                         QUrl::fromLocalFile(QDir::currentPath() + QLatin1Char('/')), QLocale::system());

    // 3. The UI, with the application as the root.
    QQmlApplicationEngine engine;
    root.provideTo(engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &application,
                     [&sinceStart](QObject *created, const QUrl &) {
                         auto *window = qobject_cast<QQuickWindow *>(created);
                         if (!window) {
                             QCoreApplication::exit(1);
                             return;
                         }
                         QObject::connect(
                             window, &QQuickWindow::frameSwapped, window,
                             [&sinceStart] { qCInfo(lcStartup, "first frame after %lld ms", sinceStart.elapsed()); },
                             Qt::SingleShotConnection);
                     });
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Main.qml")));
    return QGuiApplication::exec();
}
