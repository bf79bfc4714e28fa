/*
 * Checks an origin for validity, then scheme, then host, and returns the first objection as a text
 * that names the origin.
 */
#include "services/signal_server_config.h"

#include <QHostAddress>

namespace corvane {

QString SignalServerConfig::originProblem() const
{
    if (!origin.isValid() || origin.host().isEmpty())
        return QStringLiteral("The signal server origin \"%1\" is not a valid address.").arg(origin.toString());
    const QString scheme = origin.scheme();
    if (scheme == QLatin1String("https"))
        return {};
    if (scheme == QLatin1String("http")) {
        const QString host = origin.host();
        const QHostAddress address(host);
        if (host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback()))
            return {};
        return QStringLiteral("The signal server origin %1 must use https; plain http is only accepted on loopback.")
            .arg(origin.toString());
    }
    return QStringLiteral("The signal server origin %1 must be an https address.").arg(origin.toString());
}

} // namespace corvane
