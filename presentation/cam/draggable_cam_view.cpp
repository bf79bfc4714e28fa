/*
 * Works out the self-view's corner on demand from the area, frame, margin and dragged point.
 * Setters and drags compare that corner before and after a change, and signal only a real move.
 */
#include "presentation/cam/draggable_cam_view.h"

#include <algorithm>

namespace corvane {

DraggableCamViewGeometry::DraggableCamViewGeometry(QObject *parent) : QObject(parent) {}

template<typename T>
void DraggableCamViewGeometry::_changeGeometry(T &field, const T &value, void (DraggableCamViewGeometry::*changed)())
{
    if (field == value)
        return;
    const QPointF before = shownPosition();
    field = value;
    emit (this->*changed)();
    if (shownPosition() != before)
        emit shownPositionChanged();
}

void DraggableCamViewGeometry::setAreaSize(const QSizeF &size)
{
    _changeGeometry(_areaSize, size, &DraggableCamViewGeometry::areaSizeChanged);
}

void DraggableCamViewGeometry::setFrameSize(const QSizeF &size)
{
    _changeGeometry(_frameSize, size, &DraggableCamViewGeometry::frameSizeChanged);
}

void DraggableCamViewGeometry::setMargin(qreal margin)
{
    _changeGeometry(_margin, margin, &DraggableCamViewGeometry::marginChanged);
}

void DraggableCamViewGeometry::beginDrag()
{
    // A total left from the last gesture would make the next one start with a jump.
    _dragTranslation = {};
}

void DraggableCamViewGeometry::dragTo(const QPointF &translation)
{
    const QPointF before = shownPosition();
    // Starts from the shown corner, so a drag in a shrunken area begins where the view is seen.
    // Totals of 10, then 15 move it by 10, then 5.
    _position = _clamped(before + translation - _dragTranslation);
    _dragTranslation = translation;
    if (shownPosition() != before)
        emit shownPositionChanged();
}

QPointF DraggableCamViewGeometry::_farCorner() const
{
    // For width 800, frame 180 and margin 12, x is 608. At width 150 it would be -42, and
    // std::clamp needs low <= high.
    return {std::max(_margin, _areaSize.width() - _frameSize.width() - _margin),
            std::max(_margin, _areaSize.height() - _frameSize.height() - _margin)};
}

QPointF DraggableCamViewGeometry::_clamped(const QPointF &point) const
{
    const QPointF far = _farCorner();
    return {std::clamp(point.x(), _margin, far.x()), std::clamp(point.y(), _margin, far.y())};
}

} // namespace corvane
