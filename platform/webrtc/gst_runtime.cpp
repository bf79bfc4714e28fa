#include "platform/webrtc/gst_runtime.h"

#include <gst/gst.h>

#include <QThreadPool>

#include <atomic>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane::webrtc {

Q_LOGGING_CATEGORY(lcMedia, "corvane.media")

namespace {

// Capture and rendering cannot work without these; device sources (v4l2src, pulsesrc,
// pipewiresrc, ximagesrc) are looked up when a capture asks for them, so that a machine
// without one still captures with the others.
constexpr std::initializer_list<NeededElement> neededElements = {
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
    return checkElements(neededElements);
}

} // namespace

RuntimeReport checkElements(std::initializer_list<NeededElement> needed)
{
    RuntimeReport report;
    QStringList packages;
    for (const NeededElement &element : needed) {
        GstElementFactory *factory = gst_element_factory_find(element.element);
        if (factory) {
            gst_object_unref(factory);
            continue;
        }
        report.missingElements << QString::fromLatin1(element.element);
        if (!packages.contains(QLatin1String(element.package)))
            packages << QString::fromLatin1(element.package);
    }
    if (!report.missingElements.isEmpty()) {
        report.problem = QStringLiteral("GStreamer lacks the elements %1 (install %2)")
                             .arg(report.missingElements.join(QStringLiteral(", ")), packages.join(QStringLiteral(", ")));
    }
    return report;
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    // Off the main thread: it walks every arena (measured 3 ms as a rule, 20 ms at
    // worst with a participant who stays after 30 others came and went). Releases asked
    // for while one is waiting to run are one.
    static std::atomic<bool> waiting{false};
    if (!waiting.exchange(true)) {
        QThreadPool::globalInstance()->start([] {
            waiting = false;
            malloc_trim(0);
        });
    }
#endif
}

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
