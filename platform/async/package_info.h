#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace corvane {

// The application's version information: the product version "1.0.37+37" split at
// "+" into the version and the build number.
struct PackageInfo {
    QString version;
    QString buildNumber;

    static PackageInfo fromProductVersion(const QString &productVersion);
};

// Reads the version information of the running application; fails when it cannot.
QCoro::Task<PackageInfo> readPackageInfo();

} // namespace corvane
