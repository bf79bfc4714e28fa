#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace corvane::webrtc {

Q_DECLARE_LOGGING_CATEGORY(lcMedia)

// Whether GStreamer can do what local media needs on this machine.
struct RuntimeReport {
    QStringList missingElements;
    // Empty when everything is there; otherwise one readable text naming the missing
    // elements and the Debian packages that bring them.
    QString problem;
    bool ok() const { return problem.isEmpty(); }
};

// An element some feature needs, and the Debian package that brings it.
struct NeededElement {
    const char *element;
    const char *package;
};

// Which of `needed` this GStreamer lacks (GStreamer must be up).
RuntimeReport checkElements(std::initializer_list<NeededElement> needed);

// Hands what torn-down pipelines freed back to the system. A decoder allocates its
// pictures on its streaming thread, in that thread's malloc arena, where glibc keeps
// them once freed (and, after the first large free, serves later large allocations
// from the arenas too): without this, a participant who stays grows by megabytes with
// every consumer that came and went. Call it after releasing a chain or a pipeline;
// the release itself runs on a pool thread.
void releaseFreedMemory();

// Brings GStreamer up for the whole process (once; later calls return the first
// report). Safe from any thread. GStreamer is never shut down again: Qt Multimedia
// shares it.
const RuntimeReport &initialize();

} // namespace corvane::webrtc
