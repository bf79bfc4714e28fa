#pragma once

#include <QQuickItem>
#include <QVideoFrame>
#include <QVideoSink>

namespace corvane {

// Draws the latest picture of its sink as a plain image stretched over the item,
// turned by `orientation` (quarter turns) inside it, as VideoOutput does. It needs
// pictures in 32-bit RGB (a renderer with rgbPictures set) and no shader, so it draws
// in Qt Quick's software adaptation too, where VideoOutput draws nothing.
class VideoImage : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QVideoSink *videoSink READ videoSink CONSTANT)
    Q_PROPERTY(int orientation READ orientation WRITE setOrientation NOTIFY orientationChanged)

public:
    explicit VideoImage(QQuickItem *parent = nullptr);

    QVideoSink *videoSink() const;
    int orientation() const;
    void setOrientation(int degrees);

signals:
    void orientationChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;

private:
    void _take(const QVideoFrame &frame);

    QVideoSink *const _sink;
    QVideoFrame _frame;
    bool _pictureChanged = false;
    int _orientation = 0;
};

} // namespace corvane
