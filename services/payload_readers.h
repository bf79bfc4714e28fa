#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvane::payload {

// A flag of an event payload: anything but a JSON boolean counts as `fallback`.
inline bool readFlag(const QJsonObject &payload, const char *key, bool fallback)
{
    const QJsonValue value = payload.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : fallback;
}

// A text of an event payload; absent for anything but a JSON string.
inline std::optional<QString> readText(const QJsonObject &payload, const char *key)
{
    const QJsonValue value = payload.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace corvane::payload
