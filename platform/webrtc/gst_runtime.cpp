#include "platform/webrtc/gst_runtime.h"

#include <gst/gst.h>

#include <mutex>

namespace corvane::webrtc {

Q_LOGGING_CATEGORY(lcMedia, "corvane.media")

namespace {

struct Needed {
    const char *element;
    const char *package;
};

// Capture and rendering cannot work without these; device sources (v4l2src, pulsesrc,
// pipewiresrc, ximagesrc) are looked up when a capture asks for them, so that a machine
// without one still captures with the others.
constexpr Needed neededElements[] = {
    {"capsfilter", "libgstreamer1.0-0"},
    {"queue", "libgstreamer1.0-0"},
    {"tee", "libgstreamer1.0-0"},
    {"appsink", "gstreamer1.0-plugins-base"},
    {"audioconvert", "gstreamer1.0-plugins-base"},
    {"audioresample", "gstreamer1.0-plugins-base"},
    {"audiotestsrc", "gstreamer1.0-plugins-base"},
    {"videoconvert", "gstreamer1.0-plugins-base"},
    {"videotestsrc", "gstreamer1.0-plugins-base"},
    {"volume", "gstreamer1.0-plugins-base"},
};

RuntimeReport check()
{
    RuntimeReport report;
    GError *error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        report.problem = QStringLiteral("GStreamer could not start: %1")
                             .arg(QString::fromUtf8(error ? error->message : "unknown reason"));
        if (error)
            g_error_free(error);
        return report;
    }
    QStringList packages;
    for (const Needed &needed : neededElements) {
        GstElementFactory *factory = gst_element_factory_find(needed.element);
        if (factory) {
            gst_object_unref(factory);
            continue;
        }
        report.missingElements << QString::fromLatin1(needed.element);
        if (!packages.contains(QLatin1String(needed.package)))
            packages << QString::fromLatin1(needed.package);
    }
    if (!report.missingElements.isEmpty()) {
        report.problem = QStringLiteral("GStreamer lacks the elements %1 (install %2)")
                             .arg(report.missingElements.join(QStringLiteral(", ")), packages.join(QStringLiteral(", ")));
    }
    return report;
}

} // namespace

const RuntimeReport &initialize()
{
    static std::once_flag once;
    static RuntimeReport report;
    std::call_once(once, [] {
        report = check();
        if (!report.ok())
            qCCritical(lcMedia).noquote() << report.problem;
    });
    return report;
}

} // namespace corvane::webrtc
