/*
 * Converts whiteboard points, strokes and snapshots to and from JSON, and points between board
 * fractions and pixels. Reading is nested: a snapshot reads its strokes, and each stroke its
 * points, through the same helpers. Bad numbers are repaired, whereas wrongly typed texts and
 * arrays throw and abandon the whole read. Writing applies no checks, so values set through the
 * constructors go out as they are.
 */
#include "models/whiteboard.h"

#include "platform/async/errors.h"
#include "platform/async/json.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {
namespace {

// NaN cannot come from JSON text but can from a value built in the process; it is
// treated like a missing number so that no NaN reaches the painter.
qreal readClamped(const QJsonValue &value, qreal low, qreal high, qreal fallback)
{
    // A missing key arrives as an undefined value and takes the fallback, as does a number sent as
    // text, such as "0.5".
    if (!value.isDouble() || std::isnan(value.toDouble()))
        return fallback;
    return std::clamp(value.toDouble(), low, high);
}

qreal clampUnit(qreal value)
{
    // std::clamp would hand NaN straight back, since both of its comparisons are false, hence the
    // separate test.
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

qint64 readColor(const QJsonValue &value)
{
    if (!value.isDouble())
        return WhiteboardStroke::defaultColorValue;
    // 2^63 is exact as a double, so these bounds split the doubles cleanly; values
    // beyond them saturate instead of overflowing the conversion.
    constexpr double upper = 9223372036854775808.0;
    const double number = value.toDouble();
    if (std::isnan(number))
        return WhiteboardStroke::defaultColorValue;
    // 2^63 itself is one more than a qint64 can hold, so the upper test includes equality. The
    // lower one doesn't, because -2^63 fits.
    if (number >= upper)
        return std::numeric_limits<qint64>::max();
    if (number < -upper)
        return std::numeric_limits<qint64>::min();
    // A whole number may be held as an exact integer wider than a double's mantissa;
    // toInteger() gives it back without the rounding toDouble() applied.
    if (std::trunc(number) == number)
        return value.toInteger();
    // Only fractions get here, and they are cut toward zero: 12.7 becomes 12 and -12.7 becomes
    // -12.
    return static_cast<qint64>(std::trunc(number));
}

QString readText(const QJsonObject &map, const QString &key)
{
    const QJsonValue value = map.value(key);
    // Null or missing text reads as an empty string; a number is refused rather than converted.
    if (!value.isString() && !value.isNull() && !value.isUndefined())
        throw DataTypeError(QStringLiteral("\"%1\" must be a string, not %2").arg(key, jsonTypeName(value)));
    return value.toString();
}

// The objects of an optional array; entries that are not objects are skipped.
QList<QJsonObject> readObjects(const QJsonObject &map, const QString &key)
{
    const QJsonValue value = map.value(key);
    // An absent list counts as an empty one, so a stroke without "points" is still read.
    if (value.isNull() || value.isUndefined())
        return {};
    if (!value.isArray())
        throw DataTypeError(QStringLiteral("\"%1\" must be an array, not %2").arg(key, jsonTypeName(value)));
    QList<QJsonObject> objects;
    for (const QJsonValue entry : value.toArray()) {
        if (entry.isObject())
            objects.append(entry.toObject());
    }
    return objects;
}

} // namespace

WhiteboardPoint WhiteboardPoint::fromMap(const QJsonObject &map)
{
    return WhiteboardPoint(readClamped(map.value(QStringLiteral("x")), 0.0, 1.0, 0.0),
                           readClamped(map.value(QStringLiteral("y")), 0.0, 1.0, 0.0));
}

QJsonObject WhiteboardPoint::toMap() const
{
    return QJsonObject{{QStringLiteral("x"), _x}, {QStringLiteral("y"), _y}};
}

WhiteboardPoint WhiteboardPoint::fromOffset(QPointF position, QSizeF boardSize)
{
    // Written as "not greater than" so that a NaN side also counts as 1.
    const qreal width = boardSize.width() > 0 ? boardSize.width() : 1.0;
    const qreal height = boardSize.height() > 0 ? boardSize.height() : 1.0;
    // On a board 100 wide, x = 150 gives 1.5 and is clamped to 1, while x = 25 gives 0.25. A NaN
    // position becomes 0.
    return WhiteboardPoint(clampUnit(position.x() / width), clampUnit(position.y() / height));
}

QPointF WhiteboardPoint::toOffset(QSizeF boardSize) const
{
    // The inverse of fromOffset for positions on the board: (0.25, 0.5) on 800 by 600 gives (200,
    // 300).
    return QPointF(_x * boardSize.width(), _y * boardSize.height());
}

WhiteboardStroke::WhiteboardStroke(QString id, QString authorId, qint64 colorValue, qreal widthFactor,
                                   QList<WhiteboardPoint> points)
    : _id(std::move(id)), _authorId(std::move(authorId)), _colorValue(colorValue), _widthFactor(widthFactor),
      _points(std::move(points))
{
}

WhiteboardStroke WhiteboardStroke::fromMap(const QJsonObject &map)
{
    QString id = readText(map, QStringLiteral("id"));
    QString authorId = readText(map, QStringLiteral("authorId"));
    QList<WhiteboardPoint> points;
    for (const QJsonObject &point : readObjects(map, QStringLiteral("points")))
        points.append(WhiteboardPoint::fromMap(point));
    // A width of 0.5 is reduced to 0.2 and 0 is raised to 0.001; only a missing or non-numeric one
    // gets the default.
    return WhiteboardStroke(std::move(id), std::move(authorId), readColor(map.value(QStringLiteral("color"))),
                            readClamped(map.value(QStringLiteral("widthFactor")), 0.001, 0.2, defaultWidthFactor),
                            std::move(points));
}

QJsonObject WhiteboardStroke::toMap() const
{
    QJsonArray points;
    for (const WhiteboardPoint &point : _points)
        points.append(point.toMap());
    // The colour is passed as a qint64, which QJsonValue keeps as an integer, so values above 2^53
    // aren't rounded on the way out.
    return QJsonObject{
        {QStringLiteral("id"), _id},
        {QStringLiteral("authorId"), _authorId},
        {QStringLiteral("color"), _colorValue},
        {QStringLiteral("widthFactor"), _widthFactor},
        {QStringLiteral("points"), points},
    };
}

// Replaces the points only; the copy keeps its id and so still stands for the same stroke.
WhiteboardStroke WhiteboardStroke::copyWith(QList<WhiteboardPoint> points) const
{
    return WhiteboardStroke(_id, _authorId, _colorValue, _widthFactor, std::move(points));
}

QColor WhiteboardStroke::color() const
{
    // A stored -1 masks to 0xFFFFFFFF, opaque white. fromRgba is needed to keep the alpha byte,
    // which QColor's QRgb constructor ignores.
    return QColor::fromRgba(static_cast<QRgb>(static_cast<quint64>(_colorValue) & 0xFFFFFFFFu));
}

WhiteboardSnapshot::WhiteboardSnapshot(bool isOpen, QList<WhiteboardStroke> strokes)
    : _isOpen(isOpen), _strokes(std::move(strokes))
{
}

WhiteboardSnapshot WhiteboardSnapshot::fromMap(const QJsonObject &map)
{
    QList<WhiteboardStroke> strokes;
    for (const QJsonObject &object : readObjects(map, QStringLiteral("strokes"))) {
        // The stroke is read in full before its id is looked at, so a wrong type throws even in a
        // stroke that would be dropped.
        WhiteboardStroke stroke = WhiteboardStroke::fromMap(object);
        if (!stroke.id().isEmpty())
            strokes.append(std::move(stroke));
    }
    // Only the JSON boolean true opens the board; 1, "true" or a missing key leave it closed
    // without an error.
    return WhiteboardSnapshot(map.value(QStringLiteral("isOpen")) == QJsonValue(true), std::move(strokes));
}

QJsonObject WhiteboardSnapshot::toMap() const
{
    // Array order carries the drawing order, so it must be preserved.
    QJsonArray strokes;
    for (const WhiteboardStroke &stroke : _strokes)
        strokes.append(stroke.toMap());
    return QJsonObject{{QStringLiteral("isOpen"), _isOpen}, {QStringLiteral("strokes"), strokes}};
}

} // namespace corvane
