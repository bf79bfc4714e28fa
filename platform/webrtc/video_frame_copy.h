#pragma once

#include "platform/webrtc/gst_util.h"

#include <gst/video/video.h>

#include <QVideoFrame>
#include <QVideoFrameFormat>

namespace corvane::webrtc {

// Turns GStreamer pictures (I420, NV12) into QVideoFrames that own a copy of the
// pixels, plane by plane and row by row where the two sides' strides differ. One
// copier serves one stream of samples on one thread at a time.
class FrameCopier {
public:
    // Reads the caps of the next samples; cheap when they did not change. False for
    // caps that are not raw video in a format this copier knows.
    bool useCaps(GstCaps *caps);
    int width() const { return GST_VIDEO_INFO_WIDTH(&_info); }
    int height() const { return GST_VIDEO_INFO_HEIGHT(&_info); }
    // An invalid frame when the buffer does not hold a picture of the current caps.
    QVideoFrame copy(GstBuffer *buffer) const;

private:
    CapsPtr _caps;
    bool _supported = false;
    GstVideoInfo _info{};
    QVideoFrameFormat _format;
};

} // namespace corvane::webrtc
