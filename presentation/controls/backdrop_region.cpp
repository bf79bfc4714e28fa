/*
 * Computes one item's rectangle in another's coordinates and whether the two overlap. Changing
 * either item rebuilds the connections along both parent chains; geometry signals then only
 * recompute, while a new parent rebuilds again. Signals go out only for results that differ.
 */
#include "presentation/controls/backdrop_region.h"

namespace corvane {

void BackdropRegion::setItem(QQuickItem *item)
{
    if (_item == item)
        return;
    _item = item;
    _watch();
    emit itemChanged();
}

void BackdropRegion::setSource(QQuickItem *source)
{
    if (_source == source)
        return;
    _source = source;
    _watch();
    emit sourceChanged();
}

// Old connections go first, otherwise ancestors left behind by a reparenting would keep triggering
// updates and repeated calls would pile up duplicates.
void BackdropRegion::_watch()
{
    for (const QMetaObject::Connection &connection : std::as_const(_connections))
        disconnect(connection);
    _connections.clear();
    _watchChain(_item);
    _watchChain(_source);
    _update();
}

// A new parent changes the chain itself, so it is watched afresh.
void BackdropRegion::_watchChain(QQuickItem *item)
{
    // An ancestor shared by both chains is connected twice, so its move runs _update() twice; the
    // comparisons there keep the second run silent.
    for (QQuickItem *link = item; link; link = link->parentItem()) {
        _connections << connect(link, &QQuickItem::xChanged, this, &BackdropRegion::_update)
                     << connect(link, &QQuickItem::yChanged, this, &BackdropRegion::_update)
                     << connect(link, &QQuickItem::widthChanged, this, &BackdropRegion::_update)
                     << connect(link, &QQuickItem::heightChanged, this, &BackdropRegion::_update)
                     << connect(link, &QQuickItem::parentChanged, this, &BackdropRegion::_watch);
    }
}

void BackdropRegion::_update()
{
    // Stays empty, and so overlaps nothing, while an item is missing. An item at (20, 300) sized
    // 100x40 overlaps a 400x320 source; at y 320 it only touches the edge, which does not count.
    QRectF rect;
    if (_item && _source)
        rect = _item->mapRectToItem(_source, QRectF(0, 0, _item->width(), _item->height()));
    // The source may grow under the item while the item stays where it is.
    const bool overlaps = _source && rect.intersects(QRectF(0, 0, _source->width(), _source->height()));
    if (rect != _rect) {
        _rect = rect;
        emit rectChanged();
    }
    if (overlaps != _overlapsSource) {
        _overlapsSource = overlaps;
        emit overlapsSourceChanged();
    }
}

} // namespace corvane
