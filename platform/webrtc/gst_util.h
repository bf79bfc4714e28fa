#pragma once

// Ownership helpers for GStreamer references, for the files of this directory only.

#include <gst/gst.h>

#include <QString>

#include <memory>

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

} // namespace corvane::webrtc
