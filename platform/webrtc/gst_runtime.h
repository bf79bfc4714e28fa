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

// Brings GStreamer up for the whole process (once; later calls return the first
// report). Safe from any thread. GStreamer is never shut down again: Qt Multimedia
// shares it.
const RuntimeReport &initialize();

} // namespace corvane::webrtc
