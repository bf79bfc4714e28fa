#pragma once

// Ownership of GStreamer references and the GStreamer idioms this directory's files
// share (for them only).

#include <gst/gst.h>

#include <QSize>
#include <QString>

#include <memory>
#include <vector>

namespace corvane::webrtc {

struct GstObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
template<class T>
using GstObjectPtr = std::unique_ptr<T, GstObjectUnref>;
using ElementPtr = GstObjectPtr<GstElement>;
using PadPtr = GstObjectPtr<GstPad>;
using BusPtr = GstObjectPtr<GstBus>;

struct GstCapsUnref {
    void operator()(GstCaps *caps) const
    {
        if (caps)
            gst_caps_unref(caps);
    }
};
using CapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;

struct GErrorFree {
    void operator()(GError *error) const
    {
        if (error)
            g_error_free(error);
    }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer data) const { g_free(data); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Shared forms travel inside queued calls to the main thread: a call dropped with its
// receiver still releases what it carries.
inline std::shared_ptr<GstMessage> shareMessage(GstMessage *message)
{
    return std::shared_ptr<GstMessage>(gst_message_ref(message), [](GstMessage *m) { gst_message_unref(m); });
}

inline std::shared_ptr<GstDevice> shareDevice(GstDevice *device)
{
    return std::shared_ptr<GstDevice>(static_cast<GstDevice *>(gst_object_ref(device)),
                                      [](GstDevice *d) { gst_object_unref(d); });
}

inline QString fromUtf8(const gchar *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// The GLib destroy-notify for a heap-held shared pointer handed to a GStreamer callback:
// the callback's user data keeps what it points at alive exactly as long as GStreamer
// may call it.
template<class T>
void deleteSharedHolder(gpointer holder)
{
    delete static_cast<std::shared_ptr<T> *>(holder);
}

template<class T>
gpointer newSharedHolder(std::shared_ptr<T> value)
{
    return new std::shared_ptr<T>(std::move(value));
}

template<class T>
T &fromHolder(gpointer holder)
{
    return **static_cast<std::shared_ptr<T> *>(holder);
}

// The holder of a callback's user data copied for another callback: each one's
// destroy-notify releases its own.
template<class T>
gpointer copySharedHolder(gpointer holder)
{
    return newSharedHolder(*static_cast<std::shared_ptr<T> *>(holder));
}

// What gst_parse made of a description: the element, a reference of our own (no longer
// floating), or the error that kept it from being made; never both, never neither.
struct Parsed {
    ElementPtr element;
    ErrorPtr error;
    // The error's text, for saying why nothing was made.
    QString why() const;
};

// A bin of the description's elements, its unlinked pads ghosted. Fails on any error
// (an element missing, a link or a property it cannot make) instead of giving what
// was made so far.
Parsed parseBin(const QString &description);
// A pipeline of the description's elements. Fails as parseBin does.
Parsed parsePipeline(const QString &description);

// What an ERROR or WARNING message says: GStreamer's error and the element's own
// details for debugging.
struct BusProblem {
    ErrorPtr error;
    QString debug;
    // The error's text; empty when the message carried none.
    QString message() const;
};
BusProblem readBusProblem(GstMessage *message);

// Hands every message of the pipeline's bus to `handler`, on the thread that posts it.
void handleBusMessages(GstElement *pipeline, GstBusSyncHandler handler, gpointer data, GDestroyNotify notify);
// Takes the pipeline to NULL, then lets go of its bus handler and what it was given:
// the handler sees the messages of stopping, and none after.
void stopPipeline(GstElement *pipeline);
// What a bus sync handler returns once done with `message`: DROP hands the message's
// reference to the handler, so it goes here.
GstBusSyncReply dropMessage(GstMessage *message);

// The data (not the events) that pass a pad.
constexpr auto dataProbe = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
// From now on, what data reaches `pad` goes no further.
void discardData(GstPad *pad);

// Whether `element` was made by the factory `factoryName` ("rtpbin", ...).
bool madeBy(GstElement *element, const char *factoryName);

// What `iterator` (of elements or pads) gives that `wanted` accepts, each with a
// reference of its own; the iterator is freed.
template<class T, class Wanted>
std::vector<GstObjectPtr<T>> collect(GstIterator *iterator, Wanted wanted)
{
    std::vector<GstObjectPtr<T>> found;
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(iterator, &item) == GST_ITERATOR_OK) {
        auto *object = static_cast<T *>(g_value_get_object(&item));
        if (wanted(object))
            found.emplace_back(static_cast<T *>(gst_object_ref(object)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(iterator);
    return found;
}

// A string property of a GObject (a transceiver's "mid", ...); empty when unset.
QString stringProperty(gpointer object, const char *name);

// The first structure of `caps`; none for no caps or empty ones.
const GstStructure *firstStructure(const GstCaps *caps);
// The picture size `caps` give; invalid when they name none.
QSize pictureSize(const GstCaps *caps);

} // namespace corvane::webrtc
