#include "app/application_run.h"

#include <QDir>
#include <QLocale>

namespace corvane {

// On the desktop the start location is the working directory as a file location.
ApplicationRun::ApplicationRun(QQmlEngine &engine)
    : _root(_settings, QStringLiteral(":/assets/translations"),
            QUrl::fromLocalFile(QDir::currentPath() + QLatin1Char('/')), QLocale::system())
{
    _root.provideTo(engine);
}

QUrl ApplicationRun::rootComponent()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Main.qml"));
}

} // namespace corvane
