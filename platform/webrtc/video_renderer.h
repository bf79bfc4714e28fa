#pragma once

#include "platform/webrtc/media_stream.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVideoSink>

namespace corvane::webrtc {

// Draws the first video track of a stream into the QVideoSink of a QML VideoOutput (or
// of an image item, with rgbPictures), and tells the size and rotation of the current
// frame.
class VideoRenderer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(bool hasSource READ hasSource NOTIFY sourceChanged)
    Q_PROPERTY(int frameWidth READ frameWidth NOTIFY frameChanged)
    Q_PROPERTY(int frameHeight READ frameHeight NOTIFY frameChanged)
    Q_PROPERTY(int frameRotation READ frameRotation NOTIFY frameChanged)
    // The size the picture is shown at, in device pixels: pictures reach the sink no
    // larger than that (frameWidth/frameHeight still tell the source's size). Empty
    // for full size.
    Q_PROPERTY(QSize targetSize READ targetSize WRITE setTargetSize NOTIFY targetSizeChanged)
    // Pictures reach the sink as 32-bit RGB (BGRX), converted on the streaming thread,
    // for a view that draws them as plain images; otherwise in the source's YUV format.
    Q_PROPERTY(bool rgbPictures READ rgbPictures WRITE setRgbPictures NOTIFY rgbPicturesChanged)

public:
    explicit VideoRenderer(QObject *parent = nullptr);
    ~VideoRenderer() override;

    QCoro::Task<> initialize();
    bool isInitialized() const;

    StreamPtr sourceStream() const;
    void setSourceStream(StreamPtr stream);
    bool hasSource() const;

    QVideoSink *videoSink() const;
    void setVideoSink(QVideoSink *sink);

    int frameWidth() const;
    int frameHeight() const;
    int frameRotation() const;

    QSize targetSize() const;
    void setTargetSize(QSize size);

    bool rgbPictures() const;
    void setRgbPictures(bool rgb);

    // Stops drawing for good; later calls do nothing.
    void dispose();

signals:
    void videoSinkChanged();
    void sourceChanged();
    void frameChanged();
    void targetSizeChanged();
    void rgbPicturesChanged();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace corvane::webrtc
