#include "main.h"

#include "app/app.h"
#include "app/settings.h"
#include "platform/engine_singletons.h"
#include "platform/localization/localization.h"
#include "presentation/common/app_version_footer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>

namespace {
Q_LOGGING_CATEGORY(lcStartup, "corvane.startup")
}

int corvane_app_main(int argc, char **argv)
{
    using namespace corvane;
    QElapsedTimer sinceStart;
    sinceStart.start();

    // 1. The UI toolkit, before anything asynchronous.
    QGuiApplication application(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Corvane"));
    QGuiApplication::setApplicationName(QStringLiteral("Corvane"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // 2. Settings and the start language, ready before the first screen.
    QSettings settings;
    Localization localization(QStringLiteral(":/assets/translations"), settings);
    localization.initialise(QLocale::system());

    MediasoupServiceFactory services(readSignalServerConfig(settings));
    // On the desktop the start location is the working directory as a file location.
    MyApp myApp(services, QUrl::fromLocalFile(QDir::currentPath() + QLatin1Char('/')));
    AppVersion appVersion;

    // 3. The UI, with the application as the root.
    QQmlApplicationEngine engine;
    provideSingleton(engine, &localization);
    provideSingleton(engine, &myApp);
    provideSingleton(engine, &appVersion);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &application,
                     [&sinceStart](QObject *root, const QUrl &) {
                         auto *window = qobject_cast<QQuickWindow *>(root);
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
