/*
 * Paints the current time into video pictures as light and dark cells and reads it back. On the
 * sending side stampElement registers a GStreamer filter, which calls paint for the pictures
 * passing through. On the receiving side read compares each cell with its complement to rebuild
 * the 32-bit code, and ageMs sets that code against the clock. Both sides take their geometry from
 * cellSize, so they agree as long as the picture keeps its dimensions.
 */
#include "platform/webrtc/timecode.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace corvane::webrtc::timecode {

namespace {

// Video range luma: what survives conversions unclipped.
constexpr guint8 lightLuma = 235;
constexpr guint8 darkLuma = 16;
// The neutral value of both chroma planes: no colour.
constexpr guint8 greyChroma = 128;
// The least difference a cell and its complement must show: well above what a
// lossy encoder smears across a sharp edge, well below light minus dark.
constexpr int leastContrast = 48;

std::uint32_t nowMs()
{
    // The clock counts microseconds. The cast keeps the low 32 bits of the milliseconds, as many
    // as there are cells.
    return static_cast<std::uint32_t>(g_get_real_time() / 1000);
}

// Pixels per cell, or 0 when the picture is too small or too flat for the band.
int cellSize(int width, int height)
{
    // A width of 1280 gives cells of 40 pixels and needs a height of at least 80. A width of 63
    // gives 1, which is too small, so the result is 0. Columns left over by the division stay
    // outside the band.
    const int cell = width / cells;
    return cell >= 2 && 2 * cell <= height ? cell : 0;
}

// Index 0 is the leftmost cell and holds bit 31: for code 0x80000000 it is light in the first row
// and dark in the complement row.
bool lightCell(std::uint32_t code, int index, bool complement)
{
    return (((code >> (cells - 1 - index)) & 1U) != 0) != complement;
}

// Relies on one byte per sample in every plane, which the element's I420 caps guarantee. A picture
// too small for the band passes unchanged.
void paint(GstVideoFrame *frame, std::uint32_t code)
{
    const int cell = cellSize(GST_VIDEO_FRAME_WIDTH(frame), GST_VIDEO_FRAME_HEIGHT(frame));
    if (cell == 0)
        return;
    auto *luma = static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    const int lumaStride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    for (int row = 0; row < 2 * cell; ++row) {
        guint8 *line = luma + row * lumaStride;
        for (int index = 0; index < cells; ++index)
            std::memset(line + index * cell, lightCell(code, index, row >= cell) ? lightLuma : darkLuma, cell);
    }
    // Grey under the band, so that the picture's own colours do not bleed into it.
    const GstVideoFormatInfo *format = frame->info.finfo;
    // The band's size is scaled to each chroma plane. With cells of 40 in I420, its 80 rows of
    // 1280 pixels become 40 rows of 640 samples.
    for (guint plane = 1; plane < GST_VIDEO_FRAME_N_PLANES(frame); ++plane) {
        auto *chroma = static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame, plane));
        const int rows = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(format, plane, 2 * cell);
        const int width = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(format, plane, cells * cell);
        for (int row = 0; row < rows; ++row)
            std::memset(chroma + row * GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane), greyChroma, width);
    }
}

// The mean luma of the middle of one cell.
int cellLuma(const GstVideoFrame &frame, int cell, int index, int row)
{
    const auto *luma = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    // Leaves out a quarter of the cell on each side, where compression blurs the edges: a cell of
    // 40 is averaged over its inner 20 by 20. A cell of 2 has no margin, so size stays above zero
    // and the division is valid.
    const int margin = cell / 4;
    const int left = index * cell + margin;
    const int top = row * cell + margin;
    const int size = cell - 2 * margin;
    int sum = 0;
    for (int y = top; y < top + size; ++y) {
        for (int x = left; x < left + size; ++x)
            sum += luma[y * stride + x];
    }
    return sum / (size * size);
}

// The element that stamps each picture: a video filter working in place.
struct Stamp {
    // The parent instance must come first, since GObject treats a pointer to this struct as a
    // pointer to its parent. The same goes for the class struct.
    GstVideoFilter parent;
};
struct StampClass {
    GstVideoFilterClass parent;
};

GType stampType();

GstFlowReturn stampPicture(GstVideoFilter *, GstVideoFrame *frame)
{
    paint(frame, nowMs());
    return GST_FLOW_OK;
}

void initStampClass(gpointer klass, gpointer)
{
    auto *elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(elementClass, "Corvane timecode stamp", "Filter/Video",
                                          "Paints the wall-clock time into each picture as a block code",
                                          "Corvane");
    // Offering nothing but I420 on both pads makes negotiation keep out formats whose planes paint
    // could not handle.
    static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                               GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("I420")));
    static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                              GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("I420")));
    gst_element_class_add_static_pad_template(elementClass, &sink);
    gst_element_class_add_static_pad_template(elementClass, &src);
    // Setting the in-place method lets the filter change the picture's own buffer instead of
    // filling a second one.
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame_ip = stampPicture;
}

GType stampType()
{
    // A type name can be registered once per process, so the result is kept in a static, whose
    // initialisation is thread-safe.
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(StampClass);
        info.class_init = initStampClass;
        info.instance_size = sizeof(Stamp);
        return g_type_register_static(GST_TYPE_VIDEO_FILTER, "CorvaneTimecodeStamp", &info, GTypeFlags(0));
    }();
    return type;
}

} // namespace

const char *stampElement()
{
    static std::once_flag registered;
    // GStreamer must be initialised before this runs. With no plugin given the element is known to
    // this process alone, and rank none keeps automatic plugging from choosing it.
    std::call_once(registered, [] { gst_element_register(nullptr, "corvanetimecode", GST_RANK_NONE, stampType()); });
    return "corvanetimecode";
}

std::optional<std::uint32_t> read(GstSample *sample)
{
    GstCaps *caps = sample ? gst_sample_get_caps(sample) : nullptr;
    GstBuffer *buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
        return std::nullopt;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    const int cell = cellSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    // Both formats keep full-size luma in plane 0, the one plane read here, so their different
    // chroma layouts do not matter.
    if ((format != GST_VIDEO_FORMAT_I420 && format != GST_VIDEO_FORMAT_NV12) || cell == 0)
        return std::nullopt;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return std::nullopt;
    std::uint32_t code = 0;
    bool readable = true;
    for (int index = 0; index < cells && readable; ++index) {
        // Light over dark gives about 235 - 16 = 219 and a 1, dark over light about -219 and a 0.
        // A brightness shift moves both rows and largely cancels out. A flat area gives about 0,
        // which ends the loop, and the partial code is discarded.
        const int difference = cellLuma(frame, cell, index, 0) - cellLuma(frame, cell, index, 1);
        readable = std::abs(difference) >= leastContrast;
        code = (code << 1) | (difference > 0 ? 1U : 0U);
    }
    gst_video_frame_unmap(&frame);
    if (!readable)
        return std::nullopt;
    return code;
}

// The signed result covers about 24 days either way. Code 0xFFFFFFF0 read at 0x10 gives 32 ms, and
// a code slightly ahead of the clock gives a small negative age.
std::int64_t ageMs(std::uint32_t code)
{
    // Modulo 2^32, so that the wrap every 49 days costs nothing.
    return static_cast<std::int32_t>(nowMs() - code);
}

} // namespace corvane::webrtc::timecode
