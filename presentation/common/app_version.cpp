/*
 * Reads the package's version once, asynchronously, and publishes it as a display text; a failed
 * read is logged and leaves the text empty.
 */
#include "presentation/common/app_version.h"

#include "platform/async/engine_provisions.h"

#include <QLoggingCategory>
#include <QPointer>

namespace corvane {
namespace {
Q_LOGGING_CATEGORY(lcVersion, "corvane.version")
}

AppVersion *AppVersion::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return providedByEngine<AppVersion>(qmlEngine);
}

QString AppVersion::formatVersion(const PackageInfo &info)
{
    const QString version = info.version.trimmed();
    const QString build = info.buildNumber.trimmed();
    // The build number joins only once: "1.2.0" with build "7" gives "1.2.0+7", while "1.2.0+7"
    // stays as it is.
    if (build.isEmpty() || version.endsWith(QLatin1Char('+') + build))
        return version;
    return version + QLatin1Char('+') + build;
}

void AppVersion::request()
{
    if (_requested)
        return;
    // Set before loading, so requests made during the read start no second one.
    _requested = true;
    _load();
}

QCoro::Task<> AppVersion::_load()
{
    const QPointer<AppVersion> self(this);
    try {
        QCoro::Task<PackageInfo> reading = readPackageInfo();
        const PackageInfo info = co_await std::move(reading);
        // The object may have been destroyed during the wait.
        if (!self)
            co_return;
        _text = formatVersion(info);
        emit textChanged();
    } catch (const std::exception &error) {
        qCWarning(lcVersion, "version information unavailable: %s", error.what());
    }
}

} // namespace corvane
