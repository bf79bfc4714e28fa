/*
 * Parses JSON objects and names JSON types for error messages.
 */
#include "platform/async/json.h"

#include "platform/async/errors.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace corvane {

QString jsonTypeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    // A key missing from an object yields Undefined, which is reported as "nothing" and so stays
    // distinct from an explicit null.
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

QJsonObject parseJsonObject(const QByteArray &utf8)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    // Syntax is checked first because a failed parse returns a null document, which the object
    // test below would misreport as "a plain value".
    if (error.error != QJsonParseError::NoError)
        throw JsonSyntaxError(QStringLiteral("%1 (at character %2)").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        throw DataTypeError(QStringLiteral("expected a JSON object, got %1")
                                .arg(document.isArray() ? QStringLiteral("an array") : QStringLiteral("a plain value")));
    return document.object();
}

} // namespace corvane
