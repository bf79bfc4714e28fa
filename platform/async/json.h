#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace corvane {

// "a string", "an array", ... for error messages about unexpected JSON values.
QString jsonTypeName(const QJsonValue &value);

// Parses UTF-8 text that must hold one JSON object. Throws JsonSyntaxError for text
// that is not JSON and DataTypeError for JSON that is not an object.
QJsonObject parseJsonObject(const QByteArray &utf8);

} // namespace corvane
