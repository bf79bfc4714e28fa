/*
 * Works out how a camera picture is turned, scaled and placed in its view, and lends the view's
 * sink to a VideoRenderer. Inputs from QML and the renderer's frame values are stored by the
 * setters; _updateRotation() decides the turn and passes on to _updateGeometry(), which derives
 * the sizes and emits one geometryChanged(). Both wait while QML is still building the object. The
 * resulting output size goes back to the renderer as its target size, so pictures need not be
 * copied larger than shown. _handedSink remembers which sink was lent, and the renderer's sink and
 * target size are touched only while it still holds that one.
 */
#include "presentation/cam/cam_video_surface.h"

#include "platform/async/console.h"

#include <QtMath>

#include <algorithm>

namespace corvane {
namespace {

// Brings any angle into 0 to 359. The remainder keeps the sign of its operand in C++, so -90 stays
// -90 and becomes 270 here, while 450 becomes 90.
int withinTurn(int degrees)
{
    const int reduced = degrees % 360;
    return reduced < 0 ? reduced + 360 : reduced;
}

// Expects an angle already reduced by withinTurn(): -90 or 450 would not count.
bool isQuarterTurn(int rotation)
{
    return rotation == 90 || rotation == 270;
}

// Written as "not greater than 0" so that NaN falls back too.
qreal positiveOrOne(qreal value)
{
    return value > 0 ? value : 1;
}

// Stores the value and tells whether it differed, which lets the setters stay silent on repeats
// and so ends binding loops that write back the same value.
template<typename T>
bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

// The frame's own rotation wins; the signalled one counts only when the fallback is on and the
// frame says 0. With 0 in the frame and 90 signalled, a 1280x720 picture is turned by 90 and a
// 720x1280 one is left alone. A half turn is kept for either shape.
int CamVideoSurface::VideoLayout::effectiveRotation(int signalledRotation, int frameRotation,
                                                    bool useSignalingRotationFallback, qreal width, qreal height)
{
    const int metadata = withinTurn(frameRotation);
    const int signalled = withinTurn(signalledRotation);
    int result = useSignalingRotationFallback && metadata == 0 ? signalled : metadata;
    // A portrait-shaped frame is already upright: turning it again would lay it on its side.
    if (isQuarterTurn(result) && width > 0 && height > 0 && width < height)
        result = 0;
    consoleLine(QStringLiteral("CamView Rotation Logic 🔄 | WebRTC Metadata: %1 | Signaling Fallback: %2"
                               " | MissingFallbackFlag: %3 | Applied Result => %4")
                    .arg(metadata)
                    .arg(signalled)
                    .arg(useSignalingRotationFallback ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(result));
    return result;
}

// Lays the picture out at the full available height, before any fit rule. `frame` is the picture
// as seen, `texture` the same picture before turning. For 1280x720 turned by 90 in a height of 320
// the aspect is 720 / 1280 = 0.5625, so the frame is 180x320 and the texture 320x180.
CamVideoSurface::VideoLayout CamVideoSurface::VideoLayout::fromSourceDimensions(int rotation, qreal width, qreal height,
                                                                                qreal availableHeight)
{
    const qreal w = positiveOrOne(width);
    const qreal h = positiveOrOne(height);
    const bool quarter = isQuarterTurn(rotation);
    const qreal aspect = quarter ? h / w : w / h;
    const qreal boxHeight = positiveOrOne(availableHeight);
    VideoLayout layout;
    layout.frameWidth = aspect * boxHeight;
    layout.frameHeight = boxHeight;
    layout.textureWidth = quarter ? boxHeight : aspect * boxHeight;
    layout.textureHeight = quarter ? aspect * boxHeight : boxHeight;
    layout.rotationRadians = rotation * M_PI / 180;
    return layout;
}

// An explicit fit beats the portrait flags, contain beats cover, and objectFit comes last, where
// anything but Contain means Cover. The aspect is that of the picture as seen, and a square counts
// as landscape.
VideoFit::Rule CamVideoSurface::chooseRule(VideoFit::Rule fit, bool portraitAwareContain, bool portraitAwareCover,
                                           VideoFit::Rule objectFit, qreal aspect)
{
    if (fit != VideoFit::Unset)
        return fit;
    // Portrait pictures keep their full height instead of being cropped to a landscape tile.
    if (portraitAwareContain)
        return aspect >= 1 ? VideoFit::Contain : VideoFit::FitHeight;
    if (portraitAwareCover)
        return aspect >= 1 ? VideoFit::Cover : VideoFit::FitHeight;
    return objectFit == VideoFit::Contain ? VideoFit::Contain : VideoFit::Cover;
}

// A 180x320 frame in 640x320 gives about 3.56 by width and 1 by height: Contain and FitHeight take
// 1, Cover takes 3.56 and overflows vertically.
qreal CamVideoSurface::scaleFactor(VideoFit::Rule rule, const QSizeF &frame, const QSizeF &available)
{
    // Written as negations so that NaN is caught too; a scale of 0 collapses the output instead of
    // dividing by zero.
    if (!(frame.width() > 0) || !(frame.height() > 0))
        return 0;
    const qreal toWidth = std::max<qreal>(available.width(), 0) / frame.width();
    const qreal toHeight = std::max<qreal>(available.height(), 0) / frame.height();
    switch (rule) {
    case VideoFit::Contain:
        return std::min(toWidth, toHeight);
    case VideoFit::FitHeight:
        return toHeight;
    case VideoFit::Cover:
    case VideoFit::Unset:
        break;
    }
    return std::max(toWidth, toHeight);
}

CamVideoSurface::CamVideoSurface(QObject *parent) : QObject(parent) {}

CamVideoSurface::~CamVideoSurface()
{
    _releaseSink(_renderer);
}

void CamVideoSurface::setRenderer(webrtc::VideoRenderer *renderer)
{
    if (_renderer == renderer)
        return;
    if (_renderer) {
        disconnect(_renderer, nullptr, this, nullptr);
        // Has to happen while _handedSink still names the sink lent to the old renderer;
        // _handSink() below lends it to the new one.
        _releaseSink(_renderer);
    }
    _renderer = renderer;
    if (_renderer)
        connect(_renderer, &webrtc::VideoRenderer::frameChanged, this, &CamVideoSurface::_readFrame);
    _handSink();
    _readFrame();
    emit rendererChanged();
}

void CamVideoSurface::setVideoSink(QVideoSink *sink)
{
    if (_videoSink == sink)
        return;
    if (_videoSink)
        disconnect(_videoSink, nullptr, this, nullptr);
    _releaseSink(_renderer);
    _videoSink = sink;
    _handedSink = nullptr;
    // A VideoOutput may go before this object does; the renderer must not draw into its sink after that.
    if (_videoSink)
        connect(_videoSink, &QObject::destroyed, this, [this] { _releaseSink(_renderer); });
    _handSink();
    emit videoSinkChanged();
}

void CamVideoSurface::_handSink()
{
    if (!_renderer || !_videoSink)
        return;
    // Recorded before the renderer is called, because _handTargetSize() compares it with the
    // renderer's sink. The pixel format is set before the sink makes the renderer ask for pixels,
    // and the size comes last because it is passed on only once the renderer has accepted the
    // sink.
    _handedSink = _videoSink;
    _renderer->setRgbPictures(_rgbPictures);
    _renderer->setVideoSink(_videoSink);
    _handTargetSize();
}

QSize CamVideoSurface::_shownTextureSize() const
{
    if (_frameWidth <= 0 || _frameHeight <= 0 || _outputSize.isEmpty())
        return {};
    // VideoOutput's box has the sides of the picture as seen; the texture is turned inside it.
    const QSizeF texture = isQuarterTurn(_outputOrientation) ? _outputSize.transposed() : _outputSize;
    return (texture * _devicePixelRatio).toSize();
}

void CamVideoSurface::_handTargetSize()
{
    if (_renderer && _handedSink && _renderer->videoSink() == _handedSink)
        _renderer->setTargetSize(_shownTextureSize());
}

// Only the sink this surface handed over is taken back: another view may have given
// the renderer its own since.
void CamVideoSurface::_releaseSink(webrtc::VideoRenderer *renderer)
{
    if (renderer && _handedSink && renderer->videoSink() == _handedSink) {
        renderer->setVideoSink(nullptr);
        renderer->setTargetSize({});
    }
    _handedSink = nullptr;
}

// Inputs that affect the turn go through _updateRotation(), which updates the geometry as well;
// the fit and size setters go straight to _updateGeometry().
void CamVideoSurface::setSignalledRotation(int rotation)
{
    if (!assign(_signalledRotation, rotation))
        return;
    emit signalledRotationChanged();
    _updateRotation();
}

void CamVideoSurface::setUseSignalingRotationFallback(bool use)
{
    if (!assign(_useSignalingRotationFallback, use))
        return;
    emit useSignalingRotationFallbackChanged();
    _updateRotation();
}

void CamVideoSurface::setObjectFit(VideoFit::Rule rule)
{
    if (!assign(_objectFit, rule))
        return;
    emit objectFitChanged();
    _updateGeometry();
}

void CamVideoSurface::setFit(VideoFit::Rule rule)
{
    if (!assign(_fit, rule))
        return;
    emit fitChanged();
    _updateGeometry();
}

void CamVideoSurface::setPortraitAwareCover(bool aware)
{
    if (!assign(_portraitAwareCover, aware))
        return;
    emit portraitAwareCoverChanged();
    _updateGeometry();
}

void CamVideoSurface::setPortraitAwareContain(bool aware)
{
    if (!assign(_portraitAwareContain, aware))
        return;
    emit portraitAwareContainChanged();
    _updateGeometry();
}

void CamVideoSurface::setAvailableSize(const QSizeF &size)
{
    if (!assign(_availableSize, size))
        return;
    emit availableSizeChanged();
    _updateGeometry();
}

void CamVideoSurface::setDevicePixelRatio(qreal ratio)
{
    // The layout is in logical pixels, so a new ratio changes only the size asked of the renderer.
    if (ratio <= 0 || !assign(_devicePixelRatio, ratio))
        return;
    emit devicePixelRatioChanged();
    _handTargetSize();
}

void CamVideoSurface::setRgbPictures(bool rgb)
{
    if (!assign(_rgbPictures, rgb))
        return;
    emit rgbPicturesChanged();
    // While the renderer still has this sink, its setVideoSink() returns at once and just the
    // pixel format changes.
    _handSink();
}

void CamVideoSurface::setFrame(qreal width, qreal height, int rotation)
{
    // Renderers notify on every part of the frame value; the rotation is decided once per new value.
    bool changed = assign(_frameWidth, width);
    // assign() stands on the left of || so that it always runs; the other way round, a changed
    // width would keep the new height from being stored.
    changed = assign(_frameHeight, height) || changed;
    changed = assign(_frameRotation, rotation) || changed;
    if (changed)
        _updateRotation();
}

void CamVideoSurface::_readFrame()
{
    if (_renderer)
        setFrame(_renderer->frameWidth(), _renderer->frameHeight(), _renderer->frameRotation());
    else
        setFrame(0, 0, 0);
}

void CamVideoSurface::classBegin()
{
    // Property values arrive one by one while QML builds the object; decide once they are all in.
    _complete = false;
}

void CamVideoSurface::componentComplete()
{
    _complete = true;
    _updateRotation();
}

void CamVideoSurface::_updateRotation()
{
    if (!_complete)
        return;
    // Missing sizes become 1x1, which is not portrait, so a quarter turn is kept until a real
    // frame size arrives.
    _effectiveRotation = VideoLayout::effectiveRotation(_signalledRotation, _frameRotation, _useSignalingRotationFallback,
                                                        positiveOrOne(_frameWidth), positiveOrOne(_frameHeight));
    _updateGeometry();
}

// Example: 1280x720 turned by 90, 640x320 available and portraitAwareCover set, with no explicit
// fit or portraitAwareContain. The aspect 0.5625 selects FitHeight, the scale is 1, and the output
// is a 180x320 box with orientation 90.
void CamVideoSurface::_updateGeometry()
{
    if (!_complete)
        return;
    const qreal width = positiveOrOne(_frameWidth);
    const qreal height = positiveOrOne(_frameHeight);
    const int rotation = _effectiveRotation;
    const VideoLayout layout = VideoLayout::fromSourceDimensions(rotation, width, height, _availableSize.height());
    const qreal aspect = isQuarterTurn(rotation) ? height / width : width / height;
    const VideoFit::Rule rule = chooseRule(_fit, _portraitAwareContain, _portraitAwareCover, _objectFit, aspect);
    const QSizeF frame(layout.frameWidth, layout.frameHeight);
    const qreal scale = scaleFactor(rule, frame, _availableSize);

    QSizeF output = frame * scale;
    int orientation = 0;
    qreal itemRotation = 0;
    if (rotation % 90 == 0) {
        // VideoOutput turns its content (clockwise, as ours) inside its own box, whose sides are then
        // already those of the picture as seen.
        orientation = rotation;
    } else {
        // For other angles, such as 45, the output keeps the sides of the unturned texture and the
        // item itself is rotated, with orientation left at 0.
        output = QSizeF(layout.textureWidth, layout.textureHeight) * scale;
        itemRotation = qRadiansToDegrees(layout.rotationRadians);
    }

    // Everything is stored before the single signal, so a listener never reads a new size with an
    // old rotation.
    bool changed = assign(_appliedRotation, rotation);
    changed = assign(_scalingRule, rule) || changed;
    changed = assign(_frameSize, frame * scale) || changed;
    changed = assign(_outputSize, output) || changed;
    changed = assign(_outputOrientation, orientation) || changed;
    changed = assign(_outputRotation, itemRotation) || changed;
    if (changed) {
        emit geometryChanged();
        _handTargetSize();
    }
}

} // namespace corvane
