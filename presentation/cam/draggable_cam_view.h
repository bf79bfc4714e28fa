#pragma once

#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <optional>

namespace corvane {

// Where the floating self-view sits in the area it is laid over. It starts in the
// bottom-right corner and stays where the user drags it, never closer than the margin
// to any edge. The dragged position is kept as it was dropped: when the area shrinks
// the view is shown clamped into the new area, and it returns to the dropped position
// when the area grows back.
class DraggableCamViewGeometry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSizeF areaSize READ areaSize WRITE setAreaSize NOTIFY areaSizeChanged)
    Q_PROPERTY(QSizeF frameSize READ frameSize WRITE setFrameSize NOTIFY frameSizeChanged)
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)
    // The self-view's top-left corner within the area.
    Q_PROPERTY(QPointF shownPosition READ shownPosition NOTIFY shownPositionChanged)

public:
    explicit DraggableCamViewGeometry(QObject *parent = nullptr);

    QSizeF areaSize() const { return _areaSize; }
    void setAreaSize(const QSizeF &size);
    QSizeF frameSize() const { return _frameSize; }
    void setFrameSize(const QSizeF &size);
    qreal margin() const { return _margin; }
    void setMargin(qreal margin);

    // Absent until the first drag.
    std::optional<QPointF> position() const { return _position; }
    QPointF shownPosition() const { return _clamped(_position.value_or(_farCorner())); }

    // A drag gesture's total translation so far; each update moves the view by what it
    // added since the previous one.
    Q_INVOKABLE void beginDrag();
    Q_INVOKABLE void dragTo(const QPointF &translation);

signals:
    void areaSizeChanged();
    void frameSizeChanged();
    void marginChanged();
    void shownPositionChanged();

private:
    // The largest top-left corner; never below the margin, so an area too small for the
    // view still gives a valid range.
    QPointF _farCorner() const;
    QPointF _clamped(const QPointF &point) const;
    template<typename T>
    void _changeGeometry(T &field, const T &value, void (DraggableCamViewGeometry::*changed)());

    QSizeF _areaSize;
    QSizeF _frameSize{180, 112};
    qreal _margin = 12;
    std::optional<QPointF> _position;
    QPointF _dragTranslation;
};

} // namespace corvane
