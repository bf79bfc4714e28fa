/*
 * Holds the whiteboard's strokes and paints them. A change to the controller's strokes emits
 * changed(), which schedules a repaint of the connected painter; paint() then brings its image of
 * the committed strokes up to date and draws the active ones over it. Two pieces of bookkeeping
 * keep that cheap and must follow every edit of the strokes: the rewrite counter, which tells the
 * painter when its image is stale, and the path cache, which is keyed by stroke id.
 */
#include "app/whiteboard_canvas.h"

#include <QPainter>
#include <QPen>
#include <QSet>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

// A linear search for the first match; -1 when the id is absent, hence the callers' tests for >=
// 0.
qsizetype indexOfId(const QList<WhiteboardStroke> &strokes, const QString &id)
{
    const auto found = std::find_if(strokes.cbegin(), strokes.cend(),
                                    [&id](const WhiteboardStroke &stroke) { return stroke.id() == id; });
    return found == strokes.cend() ? -1 : qsizetype(found - strokes.cbegin());
}

} // namespace

WhiteboardCanvasController::WhiteboardCanvasController(QObject *parent) : QObject(parent) {}

// The points are copied element by element rather than shared: the caller goes on
// appending to its own list while this copy is painted, and the copy carries no spare
// capacity of the caller's growing list.
WhiteboardStroke WhiteboardCanvasController::_cloneStroke(const WhiteboardStroke &stroke)
{
    return stroke.copyWith(QList<WhiteboardPoint>(stroke.points().cbegin(), stroke.points().cend()));
}

void WhiteboardCanvasController::commitStroke(const WhiteboardStroke &stroke)
{
    const QString &id = stroke.id();
    if (const qsizetype remote = indexOfId(_remoteActiveStrokes, id); remote >= 0)
        _remoteActiveStrokes.removeAt(remote);
    // A cached path is checked by point count and board size only. Without this, a final version
    // with as many points as the last one drawn, but in other places, would be painted along the
    // old path.
    _pathCache.remove(id);
    if (_localActiveStroke && _localActiveStroke->id() == id)
        _localActiveStroke.reset();
    // Replacing in place keeps the stacking order but alters something already rasterised, so it
    // counts as a rewrite. An append does not: the painter sees the longer list and adds just the
    // new stroke.
    if (const qsizetype committed = indexOfId(_committedStrokes, id); committed >= 0) {
        _committedStrokes[committed] = _cloneStroke(stroke);
        ++_committedRewrites;
    } else {
        _committedStrokes.append(_cloneStroke(stroke));
    }
    emit changed();
}

void WhiteboardCanvasController::upsertRemoteActiveStroke(const WhiteboardStroke &stroke)
{
    _pathCache.remove(stroke.id());
    if (const qsizetype remote = indexOfId(_remoteActiveStrokes, stroke.id()); remote >= 0)
        _remoteActiveStrokes[remote] = _cloneStroke(stroke);
    else
        _remoteActiveStrokes.append(_cloneStroke(stroke));
    emit changed();
}

void WhiteboardCanvasController::setLocalActiveStroke(const WhiteboardStroke &stroke)
{
    _pathCache.remove(stroke.id());
    _localActiveStroke = _cloneStroke(stroke);
    emit changed();
}

void WhiteboardCanvasController::replaceCommittedStrokes(const QList<WhiteboardStroke> &strokes)
{
    _committedStrokes.clear();
    _committedStrokes.reserve(strokes.size());
    for (const WhiteboardStroke &stroke : strokes)
        _committedStrokes.append(_cloneStroke(stroke));
    // Counted even when the new list is as long as the old one, since the length alone would make
    // the painter's image look current.
    ++_committedRewrites;
    _remoteActiveStrokes.clear();
    _pathCache.clear();
    emit changed();
}

void WhiteboardCanvasController::clearAllStrokes()
{
    _committedStrokes.clear();
    // If five strokes are cleared and five others committed before the next paint, only this
    // counter shows that the image still holds the old ones.
    ++_committedRewrites;
    _remoteActiveStrokes.clear();
    _pathCache.clear();
    _localActiveStroke.reset();
    emit changed();
}

// The committed strokes stay untouched, so the rewrite counter does too and the painter keeps its
// image. Pruning comes after both removals, or the dropped strokes would still count as live.
void WhiteboardCanvasController::clearTransientStrokes()
{
    _localActiveStroke.reset();
    _remoteActiveStrokes.clear();
    _prunePathCache();
    emit changed();
}

// Drops the paths of ids that no list holds any more. An id dropped from the active strokes but
// also committed keeps its entry.
void WhiteboardCanvasController::_prunePathCache()
{
    QSet<QString> live;
    live.reserve(_committedStrokes.size() + _remoteActiveStrokes.size() + 1);
    for (const WhiteboardStroke &stroke : _committedStrokes)
        live.insert(stroke.id());
    for (const WhiteboardStroke &stroke : _remoteActiveStrokes)
        live.insert(stroke.id());
    if (_localActiveStroke)
        live.insert(_localActiveStroke->id());
    _pathCache.removeIf(
        [&live](QHash<QString, StrokePathCache>::iterator entry) { return !live.contains(entry.key()); });
}

QList<WhiteboardStroke> WhiteboardCanvasController::activeStrokes() const
{
    QList<WhiteboardStroke> strokes;
    strokes.reserve(_remoteActiveStrokes.size() + 1);
    if (_localActiveStroke)
        strokes.append(*_localActiveStroke);
    strokes.append(_remoteActiveStrokes);
    return strokes;
}

// A miss rebuilds the whole path and overwrites the id's entry, so a growing stroke has one entry,
// not one per length. Points moved without a change of count go unnoticed here; the methods that
// take in a stroke remove its entry for that reason.
QPainterPath WhiteboardCanvasController::resolveStrokePath(const WhiteboardStroke &stroke, QSizeF boardSize)
{
    const QList<WhiteboardPoint> &points = stroke.points();
    if (const auto cached = _pathCache.constFind(stroke.id());
        cached != _pathCache.cend() && cached->pointCount == points.size() && cached->size == boardSize)
        return cached->path;

    QPainterPath path;
    if (!points.isEmpty()) {
        path.reserve(int(points.size()));
        path.moveTo(points.first().toOffset(boardSize));
        for (auto point = points.cbegin() + 1; point != points.cend(); ++point)
            path.lineTo(point->toOffset(boardSize));
    }
    _pathCache.insert(stroke.id(), StrokePathCache{boardSize, points.size(), path});
    return path;
}

WhiteboardPainter::WhiteboardPainter(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Qt 6's scene graph paints every target of a painted item into an image and uploads
    // that as the item's own texture (a framebuffer target measures the same under
    // bench/whiteboard.sh), so the item already is a layer of its own that repaints
    // without the rest of the window. Image says so explicitly.
    setRenderTarget(QQuickPaintedItem::Image);
}

void WhiteboardPainter::setController(WhiteboardCanvasController *controller)
{
    if (_controller == controller)
        return;
    // The old connection is cut before its handle is overwritten below; otherwise the former
    // controller would go on triggering repaints.
    disconnect(_repainting);
    _controller = controller;
    // Rewrite counts are comparable only within one controller. Two that each had three strokes
    // appended both stand at 0 rewrites and 3 strokes, so the old image would pass for the new
    // one's.
    _layer = {};
    if (controller)
        _repainting = connect(controller, &WhiteboardCanvasController::changed, this, &QQuickItem::update);
    emit controllerChanged();
    update();
}

void WhiteboardPainter::paint(QPainter *painter)
{
    const QSizeF boardSize = size();
    if (!_controller || boardSize.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    // The painter maps logical pixels to the device's, by the screen's pixel ratio for
    // the scene graph's image; the layer is made in device pixels so that copying it is
    // one to one.
    const QTransform toDevice = painter->deviceTransform();
    // The length of the transformed unit vector, which a rotation does not alter: at a pixel ratio
    // of 2 turned by 90 degrees m11 is 0, but the scale is still 2.
    const qreal scaleX = std::hypot(toDevice.m11(), toDevice.m12());
    const qreal scaleY = std::hypot(toDevice.m21(), toDevice.m22());
    _updateCommittedLayer(scaleX, scaleY, boardSize);
    // The target is computed from the image's rounded-up size, not the board's. A width of 100.5
    // at scale 1.5 needs 150.75 pixels and gets 151; drawn 151 / 1.5 wide it covers exactly 151
    // device pixels and is not resampled.
    painter->drawImage(
        QRectF(0, 0, _layer.image.width() / _layer.scaleX, _layer.image.height() / _layer.scaleY), _layer.image);
    for (const WhiteboardStroke &stroke : _controller->activeStrokes())
        _paintStroke(*painter, stroke, boardSize);
}

void WhiteboardPainter::_updateCommittedLayer(qreal scaleX, qreal scaleY, QSizeF boardSize)
{
    const QList<WhiteboardStroke> &committed = _controller->committedStrokes();
    const bool onlyAppended = !_layer.image.isNull() && _layer.boardSize == boardSize && _layer.scaleX == scaleX &&
                              _layer.scaleY == scaleY && _layer.rewrites == _controller->committedRewrites() &&
                              _layer.strokeCount <= committed.size();
    if (!onlyAppended) {
        // The stroke count of 0 makes the loop below draw every committed stroke again. The fill
        // is needed because a new QImage's pixels are uninitialised.
        _layer = {QImage(qCeil(boardSize.width() * scaleX), qCeil(boardSize.height() * scaleY),
                         QImage::Format_ARGB32_Premultiplied),
                  boardSize, scaleX, scaleY, _controller->committedRewrites(), 0};
        _layer.image.fill(Qt::transparent);
    }
    if (_layer.strokeCount == committed.size())
        return;
    QPainter layerPainter(&_layer.image);
    layerPainter.setRenderHint(QPainter::Antialiasing);
    // With this scale _paintStroke() works in logical pixels here as it does on the item's own
    // painter.
    layerPainter.scale(scaleX, scaleY);
    // Starts after the strokes already in the image: with 5 drawn and 6 committed, only index 5 is
    // painted.
    for (qsizetype i = _layer.strokeCount; i < committed.size(); ++i)
        _paintStroke(layerPainter, committed.at(i), boardSize);
    _layer.strokeCount = committed.size();
}

void WhiteboardPainter::_paintStroke(QPainter &painter, const WhiteboardStroke &stroke, QSizeF boardSize)
{
    const QList<WhiteboardPoint> &points = stroke.points();
    if (points.isEmpty())
        return;
    // The width follows the board's shorter side, with a floor of one logical pixel: on 1280x720 a
    // factor of 0.005 gives 3.6, and 0.001 gives 0.72, raised to 1.
    const qreal width = std::max(1.0, stroke.widthFactor() * std::min(boardSize.width(), boardSize.height()));
    // A single point yields a path with no line in it, so it is drawn as a filled dot of the
    // stroke's width.
    if (points.size() == 1) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(stroke.color());
        painter.drawEllipse(points.first().toOffset(boardSize), width / 2, width / 2);
        return;
    }
    painter.setPen(QPen(stroke.color(), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath() also fills with the current brush, and a dot painted earlier leaves its colour
    // set on the same painter.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(_controller->resolveStrokePath(stroke, boardSize));
}

} // namespace corvane
