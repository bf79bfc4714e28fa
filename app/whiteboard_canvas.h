#pragma once

#include "models/whiteboard.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QPainter;

namespace corvane {

// Everything the whiteboard shows: the room's finished strokes, the strokes other
// participants are drawing right now and the one the local user is drawing, plus each
// stroke's drawing path. It holds copies only, so a caller may keep appending to its own
// stroke. Every operation ends with one changed().
class WhiteboardCanvasController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The meeting screen owns the whiteboard's strokes")

public:
    explicit WhiteboardCanvasController(QObject *parent = nullptr);

    // A finished stroke: it leaves the in-progress strokes and replaces the finished
    // stroke of the same id in its place, or goes on top.
    void commitStroke(const WhiteboardStroke &stroke);
    void upsertRemoteActiveStroke(const WhiteboardStroke &stroke);
    void setLocalActiveStroke(const WhiteboardStroke &stroke);
    // The server's view of the finished strokes; the local stroke being drawn stays.
    void replaceCommittedStrokes(const QList<WhiteboardStroke> &strokes);
    void clearAllStrokes();
    void clearTransientStrokes();

    const QList<WhiteboardStroke> &committedStrokes() const { return _committedStrokes; }
    // One per id, in the order the ids first arrived.
    const QList<WhiteboardStroke> &remoteActiveStrokes() const { return _remoteActiveStrokes; }
    const std::optional<WhiteboardStroke> &localActiveStroke() const { return _localActiveStroke; }
    // In paint order: the local one first, then the remote ones.
    QList<WhiteboardStroke> activeStrokes() const;

    // Grows with every change of the committed strokes other than appending one at the
    // end, so that whoever keeps them rasterised knows when drawing the appended strokes
    // over what it has is enough.
    quint64 committedRewrites() const { return _committedRewrites; }

    // The stroke's path in pixels of a board of `boardSize`, built once per point count
    // and board size.
    QPainterPath resolveStrokePath(const WhiteboardStroke &stroke, QSizeF boardSize);

signals:
    void changed();

private:
    struct StrokePathCache {
        QSizeF size;
        qsizetype pointCount = 0;
        QPainterPath path;
    };

    static WhiteboardStroke _cloneStroke(const WhiteboardStroke &stroke);
    void _prunePathCache();

    QList<WhiteboardStroke> _committedStrokes;
    QList<WhiteboardStroke> _remoteActiveStrokes;
    QHash<QString, StrokePathCache> _pathCache;
    std::optional<WhiteboardStroke> _localActiveStroke;
    quint64 _committedRewrites = 0;
};

// Draws a controller's strokes over the whole item: the finished ones, then the ones in
// progress. It repaints whenever the controller changes.
//
// The finished strokes are kept rasterised in an image of their own, redrawn whole only
// when they change other than by an append or the board's size or pixel density
// changes; an appended stroke is drawn onto it. A large board thus costs one image copy
// per frame while strokes are drawn over it.
class WhiteboardPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvane::WhiteboardCanvasController *controller READ controller WRITE setController NOTIFY
                   controllerChanged)

public:
    explicit WhiteboardPainter(QQuickItem *parent = nullptr);

    WhiteboardCanvasController *controller() const { return _controller; }
    void setController(WhiteboardCanvasController *controller);

    // Called by the scene graph on its render thread while the UI thread waits, so the
    // controller is never changed during a paint.
    void paint(QPainter *painter) override;

signals:
    void controllerChanged();

private:
    struct CommittedLayer {
        QImage image;
        QSizeF boardSize;
        // Device pixels per logical pixel of the painter the layer was made for.
        qreal scaleX = 0;
        qreal scaleY = 0;
        quint64 rewrites = 0;
        qsizetype strokeCount = 0;
    };

    void _updateCommittedLayer(qreal scaleX, qreal scaleY, QSizeF boardSize);
    void _paintStroke(QPainter &painter, const WhiteboardStroke &stroke, QSizeF boardSize);

    QPointer<WhiteboardCanvasController> _controller;
    QMetaObject::Connection _repainting;
    CommittedLayer _layer;
};

} // namespace corvane
