#include "presentation/cam/video_image.h"

#include <QImage>
#include <QMatrix4x4>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTransformNode>

#include <cmath>

namespace corvane {

namespace {

// How far a renderer's picture may be from the box it was made for (in device pixels)
// and still be its picture: a side rounded to whole, then even, pixels.
constexpr qreal maxRoundingPixels = 2;

QImage::Format imageFormatOf(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_BGRX8888:
        return QImage::Format_RGB32;
    case QVideoFrameFormat::Format_BGRA8888:
        return QImage::Format_ARGB32;
    case QVideoFrameFormat::Format_RGBX8888:
        return QImage::Format_RGBX8888;
    case QVideoFrameFormat::Format_RGBA8888:
        return QImage::Format_RGBA8888;
    default:
        return QImage::Format_Invalid;
    }
}

// The frame's own pixels, without a copy: the image holds the frame mapped until the
// last user of the image (a texture, or its pixmap) lets it go.
QImage imageOf(const QVideoFrame &frame)
{
    const QImage::Format format = imageFormatOf(frame.pixelFormat());
    if (format == QImage::Format_Invalid)
        return {};
    auto *held = new QVideoFrame(frame);
    if (!held->map(QVideoFrame::ReadOnly)) {
        delete held;
        return {};
    }
    const auto release = [](void *data) {
        auto *mapped = static_cast<QVideoFrame *>(data);
        mapped->unmap();
        delete mapped;
    };
    return QImage(held->bits(0), held->width(), held->height(), held->bytesPerLine(0), format, release, held);
}

} // namespace

VideoImage::VideoImage(QQuickItem *parent) : QQuickItem(parent), _sink(new QVideoSink(this))
{
    setFlag(ItemHasContents);
    // Pictures come on the thread the renderer posts them to, the main thread.
    connect(_sink, &QVideoSink::videoFrameChanged, this, &VideoImage::_take);
}

QVideoSink *VideoImage::videoSink() const
{
    return _sink;
}

int VideoImage::orientation() const
{
    return _orientation;
}

void VideoImage::setOrientation(int degrees)
{
    degrees = ((degrees % 360) + 360) % 360;
    if (degrees == _orientation)
        return;
    _orientation = degrees;
    emit orientationChanged();
    update();
}

void VideoImage::_take(const QVideoFrame &frame)
{
    _frame = frame;
    _pictureChanged = true;
    update();
}

QSGNode *VideoImage::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *root = static_cast<QSGTransformNode *>(old);
    if (!_frame.isValid() || width() <= 0 || height() <= 0) {
        delete root;
        _pictureChanged = true; // a later picture needs a texture again
        return nullptr;
    }
    QSGImageNode *image = nullptr;
    if (!root) {
        root = new QSGTransformNode;
        image = window()->createImageNode();
        image->setOwnsTexture(true);
        image->setFiltering(QSGTexture::Linear);
        root->appendChildNode(image);
        _pictureChanged = true;
    } else {
        image = static_cast<QSGImageNode *>(root->firstChild());
    }
    if (_pictureChanged) {
        const QImage picture = imageOf(_frame);
        if (picture.isNull()) {
            delete root;
            return nullptr;
        }
        image->setTexture(window()->createTextureFromImage(picture));
        _pictureChanged = false;
    }
    // The unrotated picture, centred, then turned about the centre into the item's box.
    const bool quarter = _orientation % 180 != 0;
    QSizeF drawn = quarter ? QSizeF(height(), width()) : QSizeF(width(), height());
    // A picture made for this box (renderers scale to the size they are shown at) is
    // drawn pixel for pixel: stretching it by the pixel that rounding left would make
    // the software rasterizer smooth-scale every picture.
    const qreal ratio = window()->effectiveDevicePixelRatio();
    const QSizeF texture = QSizeF(image->texture()->textureSize());
    if (std::abs(texture.width() - drawn.width() * ratio) <= maxRoundingPixels
        && std::abs(texture.height() - drawn.height() * ratio) <= maxRoundingPixels)
        drawn = texture / ratio;
    image->setRect(QRectF(-drawn.width() / 2, -drawn.height() / 2, drawn.width(), drawn.height()));
    QMatrix4x4 matrix;
    matrix.translate(float(width() / 2), float(height() / 2));
    matrix.rotate(float(_orientation), 0, 0, 1);
    root->setMatrix(matrix);
    return root;
}

} // namespace corvane
