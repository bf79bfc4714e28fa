/*
 * Produces the failure texts meant for display.
 */
#include "platform/async/errors.h"

namespace corvane {

QString displayTextOf(const std::exception &error)
{
    if (const auto *ours = dynamic_cast<const Error *>(&error))
        return ours->displayText();
    return QString::fromUtf8(error.what());
}

QString withoutStatePrefix(const QString &displayText)
{
    static const QString prefix = QStringLiteral("Bad state: ");
    QString text = displayText;
    // Matches anywhere, not only at the start: "Join: Bad state: full" becomes "Join: full".
    const auto at = text.indexOf(prefix);
    if (at >= 0)
        text.remove(at, prefix.size());
    return text;
}

} // namespace corvane
