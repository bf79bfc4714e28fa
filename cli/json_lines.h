#pragma once

#include <QJsonObject>
#include <QString>

namespace corvane {

// One JSON object per line on standard output: {"event": name, ...fields}.
void printEvent(const QString &event, QJsonObject fields);

} // namespace corvane
