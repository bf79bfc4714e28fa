/*
 * Releases a captured stream and builds the handle owning it; both handle pointers name one
 * stream, so showing and releasing concern the same tracks.
 */
#include "services/local_stream_handle.h"

#include <QLoggingCategory>

namespace corvane {
namespace {
Q_LOGGING_CATEGORY(lcLocalStream, "corvane.localstream")
}

// By value, so the coroutine keeps the stream alive even if the handle goes first.
QCoro::Task<> releaseStream(webrtc::StreamPtr stream)
{
    if (!stream)
        co_return;
    for (const webrtc::TrackPtr &track : stream->tracks()) {
        try {
            QCoro::Task<> stopping = track->stop();
            co_await std::move(stopping);
        } catch (const std::exception &error) {
            qCWarning(lcLocalStream, "a track did not stop: %s", error.what());
        }
    }
    // Not caught here: a failing release reaches the awaiter.
    QCoro::Task<> releasing = stream->dispose();
    co_await std::move(releasing);
}

QCoro::Task<> LocalStreamHandle::dispose() const
{
    return releaseStream(sourceStream);
}

QCoro::Task<LocalStreamHandle> blurLocalWebcamBackground(webrtc::StreamPtr stream)
{
    co_return LocalStreamHandle{stream, stream};
}

} // namespace corvane
