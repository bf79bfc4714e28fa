#pragma once

#include "platform/webrtc/gst_util.h"

#include <gst/video/video.h>

#include <QSize>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <memory>
#include <vector>

namespace corvane::webrtc {

// The size a picture of `source` is drawn at when it is shown `target` large: the
// smallest size of the source's aspect that still covers the target, so a box of
// another aspect (a stretched view) never gets fewer pixels than it shows. Never
// larger than the source, even on both sides for 4:2:0 chroma, at least 2x2. An empty
// target means no limit.
QSize scaledFrameSize(QSize source, QSize target);

// Shrinks one plane: each target pixel averages a block of up to 4x4 source pixels,
// as many per side as the ratio holds whole ones. An exact 2x or 4x ratio is thus a
// plain box filter and a ratio under 2 a nearest pick. pixelBytes is 1, or 2 for
// interleaved channels kept apart (NV12's UV); other sizes draw nothing.
void scalePlane(const uchar *from, int fromWidth, int fromHeight, int fromStride, uchar *to, int toWidth,
                int toHeight, int toStride, int pixelBytes);

// Turns GStreamer pictures (I420, NV12) into QVideoFrames that own a copy of the
// pixels, plane by plane and row by row where the two sides' strides differ, or, for
// views that draw plain images, converted to 32-bit RGB. One copier serves one stream
// of samples on one thread at a time.
class FrameCopier {
public:
    // Reads the caps of the next samples; cheap when they did not change. False for
    // caps that are not raw video in a format this copier knows.
    bool useCaps(GstCaps *caps);
    // The size the pictures are shown at, in device pixels; copies are made no larger
    // (see scaledFrameSize). Empty copies at full size.
    void setTargetSize(QSize target);
    // Copies as BGRX (QImage::Format_RGB32 on little-endian machines) instead of the
    // source's YUV format: the conversion then runs here, on the streaming thread,
    // once per picture kept, and not on every frame the window draws.
    void setRgbOutput(bool rgb);
    int width() const { return GST_VIDEO_INFO_WIDTH(&_info); }
    int height() const { return GST_VIDEO_INFO_HEIGHT(&_info); }
    // The size of the copies, after scaling. I420 copies have a height that is a
    // multiple of 4 (Qt 6.4 misdraws the colours of others), which can take up to 3
    // rows off a picture copied at full size.
    QSize outputSize() const { return _outputFormat.frameSize(); }
    // An invalid frame when the buffer does not hold a picture of the current caps.
    QVideoFrame copy(GstBuffer *buffer);

private:
    CapsPtr _caps;
    bool _supported = false;
    GstVideoInfo _info{};
    QVideoFrameFormat _format;
    QSize _target;
    bool _rgb = false;
    QVideoFrameFormat _outputFormat;
    // For RGB copies: the scaled YUV planes, and the converter from them (or from the
    // source at full size) to RGB, made again only when either side's format changes.
    GstVideoInfo _scaledInfo{};
    std::vector<uchar> _scaled;
    GstVideoInfo _convertedFrom{};
    GstVideoInfo _convertedTo{};
    std::unique_ptr<GstVideoConverter, void (*)(GstVideoConverter *)> _converter{nullptr, gst_video_converter_free};

    void updateOutputFormat();
    bool convertToRgb(const GstVideoFrame &source, QVideoFrame &frame);
};

} // namespace corvane::webrtc
