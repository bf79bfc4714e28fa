#pragma once

#include "platform/webrtc/capture_sources.h"

#include <gst/gst.h>

#include <QString>
#include <QStringList>

#include <cstdio>

// The peer the preview benchmarks compare with: the fake camera's own source elements
// drawn by bare GStreamer, glimagesink in its own window of the picture's size
// (1280x720). Its sink is named "sink". Null, with the reason printed, when it cannot
// be built.
inline GstElement *glimagesinkPeer()
{
    const corvane::webrtc::CaptureSource camera = corvane::webrtc::fakeCamera();
    QStringList elements{camera.description, camera.sourceCaps, camera.tail,
                         QStringLiteral("glimagesink name=sink sync=false")};
    elements.removeAll(QString());
    const QString description = elements.join(QStringLiteral(" ! "));
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(description), error->message);
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return nullptr;
    }
    return pipeline;
}
