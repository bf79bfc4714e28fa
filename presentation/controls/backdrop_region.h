#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>

namespace corvane {

// Where an item lies in the coordinates of another item, kept up to date while either
// of them or any of their ancestors moves or resizes, and whether that place lies on
// the other item at all. A frosted panel uses it to blur only the part of the scene
// under itself, and nothing while nothing is under it; QML's mapToItem alone follows
// no moves.
class BackdropRegion : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuickItem *item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(QQuickItem *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QRectF rect READ rect NOTIFY rectChanged)
    Q_PROPERTY(bool overlapsSource READ overlapsSource NOTIFY overlapsSourceChanged)

public:
    explicit BackdropRegion(QObject *parent = nullptr) : QObject(parent) {}

    QQuickItem *item() const { return _item; }
    void setItem(QQuickItem *item);
    QQuickItem *source() const { return _source; }
    void setSource(QQuickItem *source);
    // Empty while either item is missing.
    QRectF rect() const { return _rect; }
    // Whether the item covers part of the source's own area (what the source's
    // children draw outside it does not count).
    bool overlapsSource() const { return _overlapsSource; }

signals:
    void itemChanged();
    void sourceChanged();
    void rectChanged();
    void overlapsSourceChanged();

private:
    void _watch();
    void _watchChain(QQuickItem *item);
    void _update();

    QPointer<QQuickItem> _item;
    QPointer<QQuickItem> _source;
    QList<QMetaObject::Connection> _connections;
    QRectF _rect;
    bool _overlapsSource = false;
};

} // namespace corvane
