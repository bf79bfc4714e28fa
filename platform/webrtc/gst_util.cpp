/*
 * Wraps GStreamer calls so that the references, errors and strings they hand out are owned at
 * once. Both parse functions pass through one helper that settles the result to an element or an
 * error, and the bus functions install and clear a pipeline's sync handler. The rest inspects
 * pads, elements and caps.
 */
#include "platform/webrtc/gst_util.h"

namespace corvane::webrtc {

namespace {

Parsed parsed(GstElement *made, GError *error)
{
    // Fatal errors leave nothing made; the reference gst_parse gives is floating.
    Parsed result{ElementPtr(made ? GST_ELEMENT(gst_object_ref_sink(made)) : nullptr), ErrorPtr(error)};
    // An error wins over an element made beside it. With neither, an error is put in, so that
    // why() has a text.
    if (result.error)
        result.element.reset();
    else if (!result.element)
        result.error.reset(g_error_new_literal(GST_PARSE_ERROR, GST_PARSE_ERROR_EMPTY, "the description made nothing"));
    return result;
}

} // namespace

QString Parsed::why() const
{
    return fromUtf8(error ? error->message : nullptr);
}

Parsed parseBin(const QString &description)
{
    GError *error = nullptr;
    GstElement *bin = gst_parse_bin_from_description_full(description.toUtf8().constData(), TRUE, nullptr,
                                                          GST_PARSE_FLAG_FATAL_ERRORS, &error);
    return parsed(bin, error);
}

Parsed parsePipeline(const QString &description)
{
    GError *error = nullptr;
    GstElement *pipeline =
        gst_parse_launch_full(description.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    return parsed(pipeline, error);
}

QString BusProblem::message() const
{
    return fromUtf8(error ? error->message : nullptr);
}

BusProblem readBusProblem(GstMessage *message)
{
    GError *error = nullptr;
    gchar *debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
        gst_message_parse_warning(message, &error, &debug);
    // The debug text is copied into the result before this frees it. Other message types leave
    // both pointers null, giving an empty problem.
    const GCharPtr ownedDebug(debug);
    return {ErrorPtr(error), fromUtf8(ownedDebug.get())};
}

void handleBusMessages(GstElement *pipeline, GstBusSyncHandler handler, gpointer data, GDestroyNotify notify)
{
    const BusPtr bus(gst_element_get_bus(pipeline));
    gst_bus_set_sync_handler(bus.get(), handler, data, notify);
}

void stopPipeline(GstElement *pipeline)
{
    gst_element_set_state(pipeline, GST_STATE_NULL);
    handleBusMessages(pipeline, nullptr, nullptr, nullptr);
}

GstBusSyncReply dropMessage(GstMessage *message)
{
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void discardData(GstPad *pad)
{
    // The probe's id is not kept, so the dropping cannot be undone through this function.
    gst_pad_add_probe(
        pad, dataProbe, [](GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
}

bool madeBy(GstElement *element, const char *factoryName)
{
    // The factory still belongs to the element and is not released here.
    GstElementFactory *factory = gst_element_get_factory(element);
    return factory && qstrcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), factoryName) == 0;
}

QString stringProperty(gpointer object, const char *name)
{
    // GObject writes a newly allocated copy through this pointer, so the property must be of
    // string type.
    gchar *value = nullptr;
    g_object_get(object, name, &value, nullptr);
    const GCharPtr owned(value);
    return fromUtf8(owned.get());
}

const GstStructure *firstStructure(const GstCaps *caps)
{
    // The structure belongs to the caps: use it only while they live.
    return caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
}

QSize pictureSize(const GstCaps *caps)
{
    const GstStructure *structure = firstStructure(caps);
    int width = 0;
    int height = 0;
    // A width or height given as a range is no int, so caps that are not fixed yet give an invalid
    // size.
    if (!structure || !gst_structure_get_int(structure, "width", &width)
        || !gst_structure_get_int(structure, "height", &height))
        return {};
    return {width, height};
}

} // namespace corvane::webrtc
