#include "platform/async/errors.h"

namespace corvane {

QString withoutStatePrefix(const QString &displayText)
{
    static const QString prefix = QStringLiteral("Bad state: ");
    QString text = displayText;
    const auto at = text.indexOf(prefix);
    if (at >= 0)
        text.remove(at, prefix.size());
    return text;
}

} // namespace corvane
