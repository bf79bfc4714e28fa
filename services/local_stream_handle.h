#pragma once

#include "platform/webrtc/media_stream.h"

#include <qcoro/qcorotask.h>

namespace corvane {

// Owner of the captured camera and microphone: `stream` is what is shown and
// published, `sourceStream` what was captured and what dispose() releases.
struct LocalStreamHandle {
    webrtc::StreamPtr stream;
    webrtc::StreamPtr sourceStream;

    // Stops every captured track in turn (a track that fails to stop does not keep
    // the others running), then releases the captured stream.
    QCoro::Task<> dispose() const;
};

// Stops every track of a stream in turn, ignoring failures, then releases the stream.
QCoro::Task<> releaseStream(webrtc::StreamPtr stream);

// Where a background effect on the camera picture would go. This platform has none:
// the handle holds the captured stream as it is.
QCoro::Task<LocalStreamHandle> blurLocalWebcamBackground(webrtc::StreamPtr stream);

} // namespace corvane
