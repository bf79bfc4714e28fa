#include "platform/webrtc/video_frame_copy.h"

#include "platform/webrtc/gst_runtime.h"

#include <algorithm>
#include <cstring>

namespace corvane::webrtc {

namespace {

QVideoFrameFormat::PixelFormat pixelFormatOf(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_I420:
        return QVideoFrameFormat::Format_YUV420P;
    case GST_VIDEO_FORMAT_NV12:
        return QVideoFrameFormat::Format_NV12;
    default:
        return QVideoFrameFormat::Format_Invalid;
    }
}

QVideoFrameFormat::ColorSpace colorSpaceOf(GstVideoColorMatrix matrix)
{
    switch (matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709:
        return QVideoFrameFormat::ColorSpace_BT709;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
        return QVideoFrameFormat::ColorSpace_BT2020;
    default:
        return QVideoFrameFormat::ColorSpace_BT601;
    }
}

} // namespace

bool FrameCopier::useCaps(GstCaps *caps)
{
    if (!caps)
        return false;
    if (_caps && (_caps.get() == caps || gst_caps_is_equal(_caps.get(), caps)))
        return _supported;
    _caps.reset(gst_caps_ref(caps));
    _supported = false;
    if (!gst_video_info_from_caps(&_info, caps))
        return false;
    const QVideoFrameFormat::PixelFormat pixelFormat = pixelFormatOf(GST_VIDEO_INFO_FORMAT(&_info));
    if (pixelFormat == QVideoFrameFormat::Format_Invalid || width() <= 0 || height() <= 0) {
        qCWarning(lcMedia) << "cannot show pictures in" << gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&_info));
        return false;
    }
    _format = QVideoFrameFormat(QSize(width(), height()), pixelFormat);
    _format.setColorSpace(colorSpaceOf(_info.colorimetry.matrix));
    _format.setColorRange(_info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255 ? QVideoFrameFormat::ColorRange_Full
                                                                                 : QVideoFrameFormat::ColorRange_Video);
    _supported = true;
    return true;
}

QVideoFrame FrameCopier::copy(GstBuffer *buffer) const
{
    if (!_supported || !buffer)
        return {};
    GstVideoFrame source;
    // gst_video_frame_map reads the buffer's video meta when it has one, so the
    // strides and offsets below are the buffer's own, not the defaults of the caps.
    if (!gst_video_frame_map(&source, const_cast<GstVideoInfo *>(&_info), buffer, GST_MAP_READ))
        return {};
    QVideoFrame frame(_format);
    if (!frame.map(QVideoFrame::WriteOnly)) {
        gst_video_frame_unmap(&source);
        return {};
    }
    const GstVideoInfo &info = source.info;
    const int planes = std::min<int>(frame.planeCount(), GST_VIDEO_INFO_N_PLANES(&info));
    for (int plane = 0; plane < planes; ++plane) {
        // Size of the plane from its first component: for NV12's second plane that
        // is U, whose pixel stride of 2 covers the interleaved V as well.
        guint component = 0;
        for (guint c = 0; c < GST_VIDEO_INFO_N_COMPONENTS(&info); ++c) {
            if (GST_VIDEO_INFO_COMP_PLANE(&info, c) == guint(plane)) {
                component = c;
                break;
            }
        }
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&source, component);
        const int rowBytes = GST_VIDEO_FRAME_COMP_WIDTH(&source, component) * GST_VIDEO_FRAME_COMP_PSTRIDE(&source, component);
        const int sourceStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane);
        const int targetStride = frame.bytesPerLine(plane);
        const auto *from = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane));
        uchar *to = frame.bits(plane);
        const int targetRows = targetStride > 0 ? frame.mappedBytes(plane) / targetStride : 0;
        const int copyRows = std::min(rows, targetRows);
        const int copyBytes = std::min({rowBytes, sourceStride, targetStride});
        if (copyRows <= 0 || copyBytes <= 0)
            continue;
        if (sourceStride == targetStride && copyBytes == rowBytes) {
            std::memcpy(to, from, size_t(sourceStride) * size_t(copyRows - 1) + size_t(copyBytes));
        } else {
            for (int row = 0; row < copyRows; ++row)
                std::memcpy(to + size_t(row) * size_t(targetStride), from + size_t(row) * size_t(sourceStride),
                            size_t(copyBytes));
        }
    }
    frame.unmap();
    gst_video_frame_unmap(&source);
    return frame;
}

} // namespace corvane::webrtc
