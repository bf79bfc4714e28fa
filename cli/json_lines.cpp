/*
 * Turns an event name and its fields into one compact JSON line; the name is inserted last, so it
 * replaces any field called "event".
 */
#include "cli/json_lines.h"

#include <QJsonDocument>

#include <cstdio>

namespace corvane {

void printLine(FILE *stream, const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void printEvent(const QString &event, QJsonObject fields)
{
    fields.insert(QStringLiteral("event"), event);
    printLine(stdout, QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

} // namespace corvane
