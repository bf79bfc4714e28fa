#include "platform/async/package_info.h"

namespace corvane {

PackageInfo PackageInfo::fromProductVersion(const QString &productVersion)
{
    const auto plus = productVersion.indexOf(QLatin1Char('+'));
    if (plus < 0)
        return PackageInfo{productVersion, {}};
    return PackageInfo{productVersion.left(plus), productVersion.mid(plus + 1)};
}

QCoro::Task<PackageInfo> readPackageInfo()
{
    // The build stamps the product version into the library from the one VERSION file.
    co_return PackageInfo::fromProductVersion(QStringLiteral(CORVANE_PRODUCT_VERSION));
}

} // namespace corvane
