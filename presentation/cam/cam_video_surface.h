#pragma once

#include "platform/webrtc/video_renderer.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QVideoSink>

namespace corvane {

// How a video picture is scaled into the space of its tile.
namespace VideoFit {
Q_NAMESPACE

enum Rule {
    Unset, // only for an optional rule: the other inputs decide
    Contain,
    Cover,
    FitHeight,
};
Q_ENUM_NS(Rule)
} // namespace VideoFit

class TestCamView;

// The geometry behind a CamView's video: which rotation the picture gets, the box it
// is laid out in and how that box is scaled into the tile. It also hands the sink of
// the picture item (a VideoOutput, or a VideoImage without shaders) to the renderer.
//
// Qt 6.4.2 ignores rotation and mirroring that change on frames mid-stream, so the
// rotation goes to VideoOutput.orientation (quarter turns) or to the item's own
// rotation (any other angle), never to the frames.
class CamVideoSurface : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(corvane::webrtc::VideoRenderer *renderer READ renderer WRITE setRenderer NOTIFY rendererChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    // The rotation the sender announced through signalling, in degrees.
    Q_PROPERTY(int signalledRotation READ signalledRotation WRITE setSignalledRotation NOTIFY signalledRotationChanged)
    Q_PROPERTY(bool useSignalingRotationFallback READ useSignalingRotationFallback
                   WRITE setUseSignalingRotationFallback NOTIFY useSignalingRotationFallbackChanged)
    Q_PROPERTY(corvane::VideoFit::Rule objectFit READ objectFit WRITE setObjectFit NOTIFY objectFitChanged)
    Q_PROPERTY(corvane::VideoFit::Rule fit READ fit WRITE setFit NOTIFY fitChanged)
    Q_PROPERTY(bool portraitAwareCover READ portraitAwareCover WRITE setPortraitAwareCover NOTIFY portraitAwareCoverChanged)
    Q_PROPERTY(bool portraitAwareContain READ portraitAwareContain WRITE setPortraitAwareContain
                   NOTIFY portraitAwareContainChanged)
    Q_PROPERTY(QSizeF availableSize READ availableSize WRITE setAvailableSize NOTIFY availableSizeChanged)
    // Of the screen the view is on: the renderer is told the picture's size in device pixels.
    Q_PROPERTY(qreal devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY devicePixelRatioChanged)
    // The sink belongs to a view that draws plain RGB images (VideoImage): the renderer
    // converts its pictures for it.
    Q_PROPERTY(bool rgbPictures READ rgbPictures WRITE setRgbPictures NOTIFY rgbPicturesChanged)

    Q_PROPERTY(int appliedRotation READ appliedRotation NOTIFY geometryChanged)
    Q_PROPERTY(corvane::VideoFit::Rule scalingRule READ scalingRule NOTIFY geometryChanged)
    // The picture as seen, scaled; centred in the available space and clipped to it.
    Q_PROPERTY(QSizeF frameSize READ frameSize NOTIFY geometryChanged)
    // The picture item (VideoOutput or VideoImage), centred in the frame box.
    Q_PROPERTY(QSizeF outputSize READ outputSize NOTIFY geometryChanged)
    Q_PROPERTY(int outputOrientation READ outputOrientation NOTIFY geometryChanged)
    Q_PROPERTY(qreal outputRotation READ outputRotation NOTIFY geometryChanged)

public:
    explicit CamVideoSurface(QObject *parent = nullptr);
    ~CamVideoSurface() override;

    webrtc::VideoRenderer *renderer() const { return _renderer; }
    void setRenderer(webrtc::VideoRenderer *renderer);
    QVideoSink *videoSink() const { return _videoSink; }
    void setVideoSink(QVideoSink *sink);
    int signalledRotation() const { return _signalledRotation; }
    void setSignalledRotation(int rotation);
    bool useSignalingRotationFallback() const { return _useSignalingRotationFallback; }
    void setUseSignalingRotationFallback(bool use);
    VideoFit::Rule objectFit() const { return _objectFit; }
    void setObjectFit(VideoFit::Rule rule);
    VideoFit::Rule fit() const { return _fit; }
    void setFit(VideoFit::Rule rule);
    bool portraitAwareCover() const { return _portraitAwareCover; }
    void setPortraitAwareCover(bool aware);
    bool portraitAwareContain() const { return _portraitAwareContain; }
    void setPortraitAwareContain(bool aware);
    QSizeF availableSize() const { return _availableSize; }
    void setAvailableSize(const QSizeF &size);
    qreal devicePixelRatio() const { return _devicePixelRatio; }
    void setDevicePixelRatio(qreal ratio);
    bool rgbPictures() const { return _rgbPictures; }
    void setRgbPictures(bool rgb);

    // The renderer's current frame value; the renderer's notifications arrive here.
    void setFrame(qreal width, qreal height, int rotation);

    int appliedRotation() const { return _appliedRotation; }
    VideoFit::Rule scalingRule() const { return _scalingRule; }
    QSizeF frameSize() const { return _frameSize; }
    QSizeF outputSize() const { return _outputSize; }
    int outputOrientation() const { return _outputOrientation; }
    qreal outputRotation() const { return _outputRotation; }

    void classBegin() override;
    void componentComplete() override;

signals:
    void rendererChanged();
    void videoSinkChanged();
    void signalledRotationChanged();
    void useSignalingRotationFallbackChanged();
    void objectFitChanged();
    void fitChanged();
    void portraitAwareCoverChanged();
    void portraitAwareContainChanged();
    void availableSizeChanged();
    void devicePixelRatioChanged();
    void rgbPicturesChanged();
    void geometryChanged();

private:
    friend class TestCamView;

    // The picture's boxes for one rotation, in logical pixels.
    struct VideoLayout {
        qreal frameWidth = 0; // as seen, after rotation
        qreal frameHeight = 0;
        qreal textureWidth = 0; // the unrotated texture
        qreal textureHeight = 0;
        qreal rotationRadians = 0;

        // The rotation to apply in degrees (0..359); writes one console line.
        static int effectiveRotation(int signalledRotation, int frameRotation, bool useSignalingRotationFallback,
                                     qreal width, qreal height);
        static VideoLayout fromSourceDimensions(int rotation, qreal width, qreal height, qreal availableHeight);
    };

    static VideoFit::Rule chooseRule(VideoFit::Rule fit, bool portraitAwareContain, bool portraitAwareCover,
                                     VideoFit::Rule objectFit, qreal aspect);
    // The factor that brings the frame box into the available space under the rule.
    static qreal scaleFactor(VideoFit::Rule rule, const QSizeF &frame, const QSizeF &available);

    void _readFrame();
    void _handSink();
    void _releaseSink(webrtc::VideoRenderer *renderer);
    void _updateRotation();
    void _updateGeometry();
    // The unrotated texture as drawn, in device pixels; empty while nothing is known.
    QSize _shownTextureSize() const;
    void _handTargetSize();

    QPointer<webrtc::VideoRenderer> _renderer;
    QPointer<QVideoSink> _videoSink;
    // Compared by address only: the sink may be gone by the time it is taken back.
    QVideoSink *_handedSink = nullptr;
    int _signalledRotation = 0;
    bool _useSignalingRotationFallback = false;
    VideoFit::Rule _objectFit = VideoFit::Cover;
    VideoFit::Rule _fit = VideoFit::Unset;
    bool _portraitAwareCover = false;
    bool _portraitAwareContain = false;
    QSizeF _availableSize;
    qreal _devicePixelRatio = 1;
    bool _rgbPictures = false;

    bool _complete = true;
    qreal _frameWidth = 0;
    qreal _frameHeight = 0;
    int _frameRotation = 0;
    int _effectiveRotation = 0;

    int _appliedRotation = 0;
    VideoFit::Rule _scalingRule = VideoFit::Cover;
    QSizeF _frameSize;
    QSizeF _outputSize;
    int _outputOrientation = 0;
    qreal _outputRotation = 0;
};

} // namespace corvane
