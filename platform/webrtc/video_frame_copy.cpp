#include "platform/webrtc/video_frame_copy.h"

#include "platform/webrtc/gst_runtime.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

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

// Whole source pixels per target pixel along one side, capped where a bigger block
// would cost more than it smooths.
int tapsFor(int from, int to)
{
    return std::clamp(from / std::max(to, 1), 1, 4);
}

// Index of the first source pixel of each target pixel's block, kept inside the source.
std::vector<int> blockStarts(int from, int to, int taps)
{
    std::vector<int> starts(size_t(std::max(to, 0)));
    for (int i = 0; i < to; ++i)
        starts[size_t(i)] = std::min(int(qint64(i) * from / to), from - taps);
    return starts;
}

int evenDown(int value)
{
    return value & ~1;
}

// Qt 6.4 sizes a YUV420P frame for height * 3 / 2 luma rows rounded up to even, and
// derives the chroma stride from the bytes past the luma plane: unless the height is a
// multiple of 4 that stride comes out above half the 16-byte-aligned luma stride, mostly
// not a multiple of 4 (976x550: 489, not 488). Its OpenGL upload takes the row
// alignment from the texture's width, not the stride: chroma rows of 488 bytes keep the
// default of 4, GL rounds the 489-byte stride up to 492, and each chroma row is read 3
// bytes further on than the one before: the colours shear diagonally over a right luma
// plane. One row is worse: mapping it divides by zero. So I420 copies get a height that
// is a multiple of 4: the next one up while the source has the rows, else the one
// below, and never under 4.
int yuv420Height(int height, int sourceHeight)
{
    const int up = (height + 3) & ~3;
    return up <= sourceHeight ? up : std::max(height & ~3, 4);
}

// One block size and pixel size per instance: the block loops unroll and the
// division by its area becomes a multiplication, which more than halves the time a
// 720p picture takes to shrink to a tile.
template<int TapsX, int TapsY, int PixelBytes>
void averageBlocks(const uchar *from, int fromStride, uchar *to, int toStride, const std::vector<int> &columns,
                   const std::vector<int> &rows)
{
    constexpr unsigned area = TapsX * TapsY;
    for (size_t y = 0; y < rows.size(); ++y) {
        const uchar *block = from + size_t(rows[y]) * size_t(fromStride);
        uchar *out = to + y * size_t(toStride);
        for (size_t x = 0; x < columns.size(); ++x) {
            const uchar *first = block + size_t(columns[x]) * PixelBytes;
            for (int channel = 0; channel < PixelBytes; ++channel) {
                unsigned sum = 0;
                for (int dy = 0; dy < TapsY; ++dy) {
                    for (int dx = 0; dx < TapsX; ++dx)
                        sum += first[size_t(dy) * size_t(fromStride) + size_t(dx * PixelBytes + channel)];
                }
                out[x * PixelBytes + size_t(channel)] = uchar((sum + area / 2) / area);
            }
        }
    }
}

using BlockAverager = void (*)(const uchar *, int, uchar *, int, const std::vector<int> &, const std::vector<int> &);

// Indexed by (tapsY - 1) * 4 + tapsX - 1.
template<int PixelBytes, size_t... Index>
constexpr std::array<BlockAverager, 16> blockAveragers(std::index_sequence<Index...>)
{
    return {&averageBlocks<int(Index % 4) + 1, int(Index / 4) + 1, PixelBytes>...};
}

constexpr std::array<std::array<BlockAverager, 16>, 2> averagers{blockAveragers<1>(std::make_index_sequence<16>()),
                                                                 blockAveragers<2>(std::make_index_sequence<16>())};

} // namespace

QSize scaledFrameSize(QSize source, QSize target)
{
    if (source.width() <= 0 || source.height() <= 0 || target.width() <= 0 || target.height() <= 0)
        return source;
    const qint64 sw = source.width();
    const qint64 sh = source.height();
    const qint64 tw = target.width();
    const qint64 th = target.height();
    qint64 width = 0;
    qint64 height = 0;
    // The side where the target is relatively larger decides; the other is rounded up.
    if (tw * sh >= th * sw) {
        width = tw;
        height = (tw * sh + sw - 1) / sw;
    } else {
        height = th;
        width = (th * sw + sh - 1) / sh;
    }
    if (width >= sw || height >= sh)
        return source;
    width = std::min(width + (width & 1), sw);
    height = std::min(height + (height & 1), sh);
    // An odd source side can leave an odd result above: round that one down instead.
    const QSize scaled(std::max(evenDown(int(width)), 2), std::max(evenDown(int(height)), 2));
    if (scaled.width() >= source.width() && scaled.height() >= source.height())
        return source;
    return scaled;
}

void scalePlane(const uchar *from, int fromWidth, int fromHeight, int fromStride, uchar *to, int toWidth,
                int toHeight, int toStride, int pixelBytes)
{
    if (!from || !to || fromWidth <= 0 || fromHeight <= 0 || toWidth <= 0 || toHeight <= 0 || pixelBytes < 1
        || pixelBytes > int(averagers.size()))
        return;
    const int tapsX = tapsFor(fromWidth, toWidth);
    const int tapsY = tapsFor(fromHeight, toHeight);
    const std::vector<int> columns = blockStarts(fromWidth, toWidth, tapsX);
    const std::vector<int> rows = blockStarts(fromHeight, toHeight, tapsY);
    averagers[size_t(pixelBytes - 1)][size_t((tapsY - 1) * 4 + tapsX - 1)](from, fromStride, to, toStride, columns, rows);
}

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
    updateOutputFormat();
    return true;
}

void FrameCopier::setTargetSize(QSize target)
{
    if (target == _target)
        return;
    _target = target;
    if (_supported)
        updateOutputFormat();
}

void FrameCopier::setRgbOutput(bool rgb)
{
    if (rgb == _rgb)
        return;
    _rgb = rgb;
    if (_supported)
        updateOutputFormat();
}

void FrameCopier::updateOutputFormat()
{
    QSize size = scaledFrameSize(_format.frameSize(), _target);
    if (_rgb) {
        _outputFormat = QVideoFrameFormat(size, QVideoFrameFormat::Format_BGRX8888);
        gst_video_info_set_format(&_scaledInfo, GST_VIDEO_INFO_FORMAT(&_info), guint(size.width()),
                                  guint(size.height()));
        _scaledInfo.colorimetry = _info.colorimetry;
        _scaledInfo.chroma_site = _info.chroma_site;
        return;
    }
    if (_format.pixelFormat() == QVideoFrameFormat::Format_YUV420P)
        size.setHeight(yuv420Height(size.height(), height()));
    if (size == _format.frameSize()) {
        _outputFormat = _format;
        return;
    }
    _outputFormat = QVideoFrameFormat(size, _format.pixelFormat());
    _outputFormat.setColorSpace(_format.colorSpace());
    _outputFormat.setColorRange(_format.colorRange());
}

QVideoFrame FrameCopier::copy(GstBuffer *buffer)
{
    if (!_supported || !buffer)
        return {};
    GstVideoFrame source;
    // gst_video_frame_map reads the buffer's video meta when it has one, so the
    // strides and offsets below are the buffer's own, not the defaults of the caps.
    if (!gst_video_frame_map(&source, const_cast<GstVideoInfo *>(&_info), buffer, GST_MAP_READ))
        return {};
    QVideoFrame frame(_outputFormat);
    if (!frame.map(QVideoFrame::WriteOnly)) {
        gst_video_frame_unmap(&source);
        return {};
    }
    if (_rgb) {
        const bool converted = convertToRgb(source, frame);
        frame.unmap();
        gst_video_frame_unmap(&source);
        if (!converted)
            return {};
        if (GST_BUFFER_PTS_IS_VALID(buffer))
            frame.setStartTime(qint64(GST_BUFFER_PTS(buffer) / GST_USECOND));
        return frame;
    }
    const GstVideoInfo &info = source.info;
    const bool scaled = _outputFormat.frameSize() != _format.frameSize();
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
        if (scaled) {
            const int pixelBytes = GST_VIDEO_FRAME_COMP_PSTRIDE(&source, component);
            const int outWidth = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(info.finfo, component, frame.width());
            const int outHeight =
                std::min(GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(info.finfo, component, frame.height()), targetRows);
            if (outWidth * pixelBytes > targetStride)
                continue;
            scalePlane(from, GST_VIDEO_FRAME_COMP_WIDTH(&source, component), rows, sourceStride, to, outWidth,
                       outHeight, targetStride, pixelBytes);
            continue;
        }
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
    // The buffer's time, in Qt's microseconds: tells a sink's watcher which picture it shows.
    if (GST_BUFFER_PTS_IS_VALID(buffer))
        frame.setStartTime(qint64(GST_BUFFER_PTS(buffer) / GST_USECOND));
    return frame;
}

namespace {

// A GstVideoFrame over memory someone else owns, laid out as `info` says.
class WrappedFrame {
public:
    WrappedFrame(GstVideoInfo *info, uchar *data, gsize size)
        : _buffer(gst_buffer_new_wrapped_full(GstMemoryFlags(0), data, size, 0, size, nullptr, nullptr))
    {
        _mapped = gst_video_frame_map(&frame, info, _buffer, GST_MAP_READWRITE);
    }
    ~WrappedFrame()
    {
        if (_mapped)
            gst_video_frame_unmap(&frame);
        gst_buffer_unref(_buffer);
    }
    WrappedFrame(const WrappedFrame &) = delete;
    WrappedFrame &operator=(const WrappedFrame &) = delete;
    bool isValid() const { return _mapped; }

    GstVideoFrame frame{};

private:
    GstBuffer *_buffer;
    bool _mapped = false;
};

} // namespace

bool FrameCopier::convertToRgb(const GstVideoFrame &source, QVideoFrame &frame)
{
    const QSize size = _outputFormat.frameSize();
    const bool scaled = size != _format.frameSize();
    const GstVideoFrame *yuv = &source;
    std::optional<WrappedFrame> scaledFrame;
    if (scaled) {
        _scaled.resize(GST_VIDEO_INFO_SIZE(&_scaledInfo));
        scaledFrame.emplace(&_scaledInfo, _scaled.data(), _scaled.size());
        if (!scaledFrame->isValid())
            return false;
        const GstVideoInfo &info = source.info;
        for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
            // The plane's first component sizes it (NV12's UV: U, pixel stride 2).
            guint component = 0;
            while (component + 1 < GST_VIDEO_INFO_N_COMPONENTS(&info) && GST_VIDEO_INFO_COMP_PLANE(&info, component) != plane)
                ++component;
            scalePlane(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane)),
                       GST_VIDEO_FRAME_COMP_WIDTH(&source, component), GST_VIDEO_FRAME_COMP_HEIGHT(&source, component),
                       GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane),
                       static_cast<uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&scaledFrame->frame, plane)),
                       GST_VIDEO_FRAME_COMP_WIDTH(&scaledFrame->frame, component),
                       GST_VIDEO_FRAME_COMP_HEIGHT(&scaledFrame->frame, component),
                       GST_VIDEO_FRAME_PLANE_STRIDE(&scaledFrame->frame, plane),
                       GST_VIDEO_FRAME_COMP_PSTRIDE(&source, component));
        }
        yuv = &scaledFrame->frame;
    }
    GstVideoInfo rgbInfo;
    gst_video_info_set_format(&rgbInfo, GST_VIDEO_FORMAT_BGRx, guint(size.width()), guint(size.height()));
    // The converter converts colours only: the rest must match.
    rgbInfo.fps_n = yuv->info.fps_n;
    rgbInfo.fps_d = yuv->info.fps_d;
    rgbInfo.par_n = yuv->info.par_n;
    rgbInfo.par_d = yuv->info.par_d;
    rgbInfo.stride[0] = frame.bytesPerLine(0);
    rgbInfo.size = gsize(frame.mappedBytes(0));
    if (rgbInfo.stride[0] < size.width() * 4 || rgbInfo.size < gsize(rgbInfo.stride[0]) * gsize(size.height()))
        return false;
    WrappedFrame rgb(&rgbInfo, frame.bits(0), rgbInfo.size);
    if (!rgb.isValid())
        return false;
    if (!_converter || !gst_video_info_is_equal(&_convertedFrom, &yuv->info)
        || !gst_video_info_is_equal(&_convertedTo, &rgbInfo)) {
        // Same size on both sides: a plain colour conversion, which GStreamer has fast paths for.
        GstStructure *config = gst_structure_new("config", GST_VIDEO_CONVERTER_OPT_DITHER_METHOD,
                                                 GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE, nullptr);
        _converter.reset(gst_video_converter_new(const_cast<GstVideoInfo *>(&yuv->info), &rgbInfo, config));
        _convertedFrom = yuv->info;
        _convertedTo = rgbInfo;
        if (!_converter)
            return false;
    }
    gst_video_converter_frame(_converter.get(), yuv, &rgb.frame);
    return true;
}

} // namespace corvane::webrtc
