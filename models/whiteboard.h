#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QPointF>
#include <QSizeF>
#include <QString>

namespace corvane {

// A point of a stroke as fractions of the board's width and height, so that boards of
// different sizes show the same drawing.
class WhiteboardPoint {
public:
    WhiteboardPoint() = default;
    WhiteboardPoint(qreal x, qreal y) : _x(x), _y(y) {}

    // Never fails: values that are out of range are clamped, others read as 0.
    static WhiteboardPoint fromMap(const QJsonObject &map);
    QJsonObject toMap() const;

    // A position outside the board lands on its nearest edge; an empty board side
    // counts as 1 so that no division by zero can occur.
    static WhiteboardPoint fromOffset(QPointF position, QSizeF boardSize);
    QPointF toOffset(QSizeF boardSize) const;

    qreal x() const { return _x; }
    qreal y() const { return _y; }

    bool operator==(const WhiteboardPoint &other) const = default;

private:
    qreal _x = 0;
    qreal _y = 0;
};

// One freehand line. The width is a fraction of the board's shorter side.
class WhiteboardStroke {
public:
    static constexpr qint64 defaultColorValue = 0xFF000000;
    static constexpr qreal defaultWidthFactor = 0.0045;

    WhiteboardStroke() = default;
    WhiteboardStroke(QString id, QString authorId, qint64 colorValue, qreal widthFactor, QList<WhiteboardPoint> points);

    // Throws DataTypeError for a wrong JSON type under "id", "authorId" or "points";
    // every other defect is repaired. An empty id is kept.
    static WhiteboardStroke fromMap(const QJsonObject &map);
    // Writes the values as they are: nothing is clamped.
    QJsonObject toMap() const;

    WhiteboardStroke copyWith(QList<WhiteboardPoint> points) const;

    // Only the low 32 bits count, as ARGB; peers may send wider integers.
    QColor color() const;

    const QString &id() const { return _id; }
    const QString &authorId() const { return _authorId; }
    // Wider than 32 bits so that whatever integer a peer sent is written back unchanged.
    qint64 colorValue() const { return _colorValue; }
    qreal widthFactor() const { return _widthFactor; }
    const QList<WhiteboardPoint> &points() const { return _points; }

    bool operator==(const WhiteboardStroke &other) const = default;

private:
    QString _id;
    QString _authorId;
    qint64 _colorValue = defaultColorValue;
    qreal _widthFactor = defaultWidthFactor;
    QList<WhiteboardPoint> _points;
};

// The whiteboard state of a room: whether it is open and its finished strokes, in
// drawing order (later strokes lie above earlier ones).
class WhiteboardSnapshot {
public:
    WhiteboardSnapshot() = default;
    WhiteboardSnapshot(bool isOpen, QList<WhiteboardStroke> strokes);

    // Throws DataTypeError for a wrong JSON type under "strokes" or inside any stroke.
    // Strokes without an id are dropped, since no later event could refer to them.
    static WhiteboardSnapshot fromMap(const QJsonObject &map);
    QJsonObject toMap() const;

    bool isOpen() const { return _isOpen; }
    const QList<WhiteboardStroke> &strokes() const { return _strokes; }

    bool operator==(const WhiteboardSnapshot &other) const = default;

private:
    bool _isOpen = false;
    QList<WhiteboardStroke> _strokes;
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::WhiteboardPoint)
Q_DECLARE_METATYPE(corvane::WhiteboardStroke)
Q_DECLARE_METATYPE(corvane::WhiteboardSnapshot)
