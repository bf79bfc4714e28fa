/*
 * Turns the room service's JSON object into a room value. Both times go through readTime before
 * the id is checked, so with several bad keys the error names createdAt first, then expiresAt,
 * then roomId. No room is built until all three have passed.
 */
#include "models/meeting_room.h"

#include "platform/async/errors.h"
#include "platform/async/json.h"

#include <QJsonValue>

#include <cmath>

namespace corvane {
namespace {

// The widest span of instants a date-time is allowed to cover: 100,000,000 days on
// either side of the epoch, as JavaScript's Date and most peers' date types.
constexpr double maxEpochMilliseconds = 8.64e15;

QDateTime readTime(const QJsonObject &map, const QString &key)
{
    const QJsonValue value = map.value(key);
    // A missing or null time reads as the epoch, which is a valid date-time, so callers can't
    // detect absence with isValid().
    if (value.isNull() || value.isUndefined())
        return QDateTime::fromMSecsSinceEpoch(0, Qt::LocalTime);
    if (!value.isDouble())
        throw DataTypeError(QStringLiteral("\"%1\" must be a number of milliseconds, not %2").arg(key, jsonTypeName(value)));
    const double truncated = std::trunc(value.toDouble());
    // The negated test also catches NaN, for which every comparison is false. It has to precede
    // the cast below, since converting an out-of-range double to an integer is undefined.
    if (!(std::abs(truncated) <= maxEpochMilliseconds))
        throw RangeError(QStringLiteral("\"%1\" is outside the range of date-times: %2")
                             .arg(key, QString::number(value.toDouble(), 'g', 17)));
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(truncated), Qt::LocalTime);
}

} // namespace

MeetingRoom::MeetingRoom(QString roomId, QDateTime createdAt, QDateTime expiresAt)
    : _roomId(std::move(roomId)), _createdAt(std::move(createdAt)), _expiresAt(std::move(expiresAt))
{
}

MeetingRoom MeetingRoom::fromMap(const QJsonObject &map)
{
    const QDateTime createdAt = readTime(map, QStringLiteral("createdAt"));
    const QDateTime expiresAt = readTime(map, QStringLiteral("expiresAt"));
    const QJsonValue id = map.value(QStringLiteral("roomId"));
    if (!id.isString() && !id.isNull() && !id.isUndefined())
        throw DataTypeError(QStringLiteral("\"roomId\" must be a string, not %1").arg(jsonTypeName(id)));
    // A null or missing id becomes an empty string here.
    return MeetingRoom(id.toString(), createdAt, expiresAt);
}

} // namespace corvane
