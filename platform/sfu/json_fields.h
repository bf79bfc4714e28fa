#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvane::sfu {

// Reads the members of one JSON object that came from the server. Every failure names
// the member's full path, e.g. "routerRtpCapabilities.codecs[2].clockRate is a string,
// expected a number", as a DataTypeError (wrong type, missing) or RangeError (a number
// out of range).
class JsonFields {
public:
    JsonFields(QJsonObject object, QString path);

    // Reads `value` (found at `path`) as an object.
    static JsonFields of(const QJsonValue &value, const QString &path);

    const QJsonObject &object() const { return _object; }
    const QString &path() const { return _path; }
    QString pathOf(const QString &key) const;
    bool has(const QString &key) const { return _object.contains(key); }

    QString string(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    // A text that goes into SDP as one token: not empty, no spaces or control characters.
    QString token(const QString &key) const;
    std::optional<QString> optionalToken(const QString &key) const;
    // A whole number within [min, max].
    qint64 integer(const QString &key, qint64 min, qint64 max) const;
    std::optional<qint64> optionalInteger(const QString &key, qint64 min, qint64 max) const;
    bool optionalBool(const QString &key, bool fallback) const;
    QJsonArray array(const QString &key) const;
    // An absent member reads as an empty array.
    QJsonArray optionalArray(const QString &key) const;
    JsonFields child(const QString &key) const;
    std::optional<JsonFields> optionalChild(const QString &key) const;

    // The objects of an array member, each with its path ("codecs[1]").
    QList<JsonFields> objects(const QString &key, bool required) const;

private:
    [[noreturn]] void wrongType(const QString &key, const char *expected) const;

    QJsonObject _object;
    QString _path;
};

// Whether `text` can stand as one SDP token.
bool isSdpToken(const QString &text);

// A codec parameter value (string or number) as SDP writes it: whole numbers without
// a fraction.
QString parameterText(const QJsonValue &value);

} // namespace corvane::sfu
