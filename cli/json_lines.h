#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdio>

namespace corvane {

// One line, flushed at once so a reading program sees it without delay.
void printLine(FILE *stream, const QByteArray &line);

// One JSON object per line on standard output: {"event": name, ...fields}.
void printEvent(const QString &event, QJsonObject fields);

} // namespace corvane
