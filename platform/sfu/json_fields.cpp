/*
 * Gives typed access to JSON objects while keeping the path that led to each one, so that an error
 * names the exact member. The required readers check the type and throw; the optional ones treat
 * an absent member and an explicit null alike, and otherwise mostly hand over to the required
 * reader. Nested objects come back as JsonFields with a longer path. The free functions at the end
 * check and write single values for SDP.
 */
#include "platform/sfu/json_fields.h"

#include "platform/async/errors.h"
#include "platform/async/json.h"

#include <cmath>

namespace corvane::sfu {

namespace {

// Supplies the middle of an error message, so an absent member reads "missing" and one of the
// wrong type reads "is" followed by its type.
QString foundText(const QJsonValue &value)
{
    return value.isUndefined() ? QStringLiteral("missing") : QStringLiteral("is ") + jsonTypeName(value);
}

} // namespace

JsonFields::JsonFields(QJsonObject object, QString path) : _object(std::move(object)), _path(std::move(path)) {}

JsonFields JsonFields::of(const QJsonValue &value, const QString &path)
{
    if (!value.isObject())
        throw DataTypeError(QStringLiteral("%1 %2, expected an object").arg(path, foundText(value)));
    return JsonFields(value.toObject(), path);
}

QString JsonFields::pathOf(const QString &key) const
{
    return _path + QLatin1Char('.') + key;
}

// Does not return, so the readers can go on after the call as if the type were right.
void JsonFields::wrongType(const QString &key, const char *expected) const
{
    throw DataTypeError(
        QStringLiteral("%1 %2, expected %3").arg(pathOf(key), foundText(_object.value(key)), QLatin1String(expected)));
}

QString JsonFields::string(const QString &key) const
{
    const QJsonValue value = _object.value(key);
    if (!value.isString())
        wrongType(key, "a string");
    return value.toString();
}

std::optional<QString> JsonFields::optionalString(const QString &key) const
{
    // Only absence and null count as "not given"; a value of another type still throws in the
    // required reader.
    if (!has(key) || _object.value(key).isNull())
        return std::nullopt;
    return string(key);
}

QString JsonFields::token(const QString &key) const
{
    const QString text = string(key);
    if (!isSdpToken(text))
        throw DataTypeError(QStringLiteral("%1 is \"%2\", expected a text without spaces or control characters")
                                .arg(pathOf(key), text));
    return text;
}

std::optional<QString> JsonFields::optionalToken(const QString &key) const
{
    if (!has(key) || _object.value(key).isNull())
        return std::nullopt;
    return token(key);
}

qint64 JsonFields::integer(const QString &key, qint64 min, qint64 max) const
{
    const QJsonValue value = _object.value(key);
    if (!value.isDouble())
        wrongType(key, "a number");
    const double number = value.toDouble();
    // JSON numbers arrive as doubles, so 48000 passes and 48000.5 is refused. The range is checked
    // before the conversion below, because converting a double that does not fit the integer type
    // is undefined.
    if (number != std::floor(number) || number < double(min) || number > double(max))
        throw RangeError(QStringLiteral("%1 is %2, expected a whole number from %3 to %4")
                             .arg(pathOf(key), QString::number(number, 'g', 17))
                             .arg(min)
                             .arg(max));
    return qint64(number);
}

std::optional<qint64> JsonFields::optionalInteger(const QString &key, qint64 min, qint64 max) const
{
    if (!has(key) || _object.value(key).isNull())
        return std::nullopt;
    return integer(key, min, max);
}

bool JsonFields::optionalBool(const QString &key, bool fallback) const
{
    const QJsonValue value = _object.value(key);
    // The fallback covers absence and null only. The number 1 or the text "true" is an error, not
    // a boolean.
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isBool())
        wrongType(key, "a boolean");
    return value.toBool();
}

QJsonArray JsonFields::array(const QString &key) const
{
    const QJsonValue value = _object.value(key);
    if (!value.isArray())
        wrongType(key, "an array");
    return value.toArray();
}

QJsonArray JsonFields::optionalArray(const QString &key) const
{
    if (!has(key) || _object.value(key).isNull())
        return {};
    return array(key);
}

JsonFields JsonFields::child(const QString &key) const
{
    // An absent member arrives as undefined, which is no object, so it throws with the child's
    // full path.
    return of(_object.value(key), pathOf(key));
}

std::optional<JsonFields> JsonFields::optionalChild(const QString &key) const
{
    if (!has(key) || _object.value(key).isNull())
        return std::nullopt;
    return child(key);
}

// With required false, an absent or null array gives an empty list. One element that is not an
// object throws for the whole list, with its zero-based index in the path, such as "codecs[1]".
QList<JsonFields> JsonFields::objects(const QString &key, bool required) const
{
    const QJsonArray items = required ? array(key) : optionalArray(key);
    QList<JsonFields> result;
    for (qsizetype i = 0; i < items.size(); ++i)
        result.append(of(items.at(i), QStringLiteral("%1[%2]").arg(pathOf(key)).arg(i)));
    return result;
}

bool isSdpToken(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        // SDP is made of lines with space-separated fields, so a space would split the token and a
        // line break would end the line.
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString parameterText(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // 96.0 is written as "96" and 0.5 as "0.5". The bound keeps the value well inside the
        // range of qint64 before it is converted.
        if (number == std::floor(number) && std::abs(number) < 1e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    // Anything that is neither a number nor a string gives an empty text here.
    return value.toString();
}

} // namespace corvane::sfu
