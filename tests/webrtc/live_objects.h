#pragma once

// The GStreamer elements and pads alive in the test process, counted by what they are.
// Counted by GStreamer's own "leaks" tracer, which sees every element and pad until it
// is freed: unlike a look into a pipeline, it also catches what left the pipeline but
// is still held somewhere.

#include <gst/gst.h>

#include <QByteArray>
#include <QHash>
#include <QString>

namespace corvane::test {

// Call before GStreamer starts, e.g. from a static initializer of the test: it reads
// its tracers once.
inline bool traceLiveObjects()
{
    return qputenv("GST_TRACERS", QByteArrayLiteral(R"(leaks(filters="GstElement,GstPad",stack-traces-flags=none))"));
}

// Elements by factory name ("vp8dec"), pads by type name ("GstGhostPad"). Empty
// when the tracer is not running.
inline QHash<QString, int> liveObjects()
{
    QHash<QString, int> counts;
    GList *tracers = gst_tracing_get_active_tracers();
    for (GList *item = tracers; item; item = item->next) {
        if (qstrcmp(G_OBJECT_TYPE_NAME(item->data), "GstLeaksTracer") != 0)
            continue;
        GstStructure *info = nullptr;
        g_signal_emit_by_name(item->data, "get-live-objects", &info);
        const GValue *list = info ? gst_structure_get_value(info, "live-objects-list") : nullptr;
        for (guint index = 0; list && index < gst_value_list_get_size(list); ++index) {
            const GstStructure *entry = gst_value_get_structure(gst_value_list_get_value(list, index));
            const GValue *value = gst_structure_get_value(entry, "object");
            if (!value || !G_VALUE_HOLDS_OBJECT(value))
                continue;
            GObject *object = static_cast<GObject *>(g_value_get_object(value));
            // The tracer hands out references it never took: one more for the
            // structure to drop keeps the object's count as it was.
            g_object_ref(object);
            GstElementFactory *factory = GST_IS_ELEMENT(object) ? gst_element_get_factory(GST_ELEMENT(object)) : nullptr;
            ++counts[QString::fromUtf8(factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))
                                               : G_OBJECT_TYPE_NAME(object))];
        }
        if (info)
            gst_structure_free(info);
    }
    g_list_free_full(tracers, gst_object_unref);
    return counts;
}

} // namespace corvane::test
