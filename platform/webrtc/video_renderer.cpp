/*
 * Carries pictures from a track's streaming thread to a QVideoSink on the main thread. attach()
 * picks the track and subscribes a callback, which copies each sample into the shared FrameSlot
 * and posts show(); show() empties the slot, draws the picture and publishes its size and
 * rotation. The slot's mutex guards the picture and its bookkeeping, while the settings the
 * callback reads are atomics. Each detach() raises the slot's generation, so a callback made for
 * an earlier subscription can no longer fill it. A track is watched only after initialize() has
 * succeeded and until teardown(), in whichever order stream and sink are set.
 */
#include "platform/webrtc/video_renderer.h"

#include "platform/async/errors.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/main_thread_channel.h"
#include "platform/webrtc/media_sample.h"
#include "platform/webrtc/video_frame_copy.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::webrtc {

namespace {

// The "latest frame" between the streaming thread and the main thread: a new picture
// replaces one not yet shown, and at most one call to the main thread is queued, so a
// busy UI drops pictures instead of queueing them.
struct FrameSlot {
    explicit FrameSlot(VideoRenderer *owner) : owner(owner), channel(owner) {}

    VideoRenderer *const owner; // only for calls posted through channel
    MainThreadChannel channel;
    // Without a sink only the size is worth knowing: no copy is made.
    std::atomic<bool> wantsPixels{false};
    // Width in the high half, height in the low one: read once per picture without a lock.
    std::atomic<quint64> targetSize{0};
    std::atomic<bool> rgb{false};

    // Packs both sides into one value so that a reader never sees the width of one size with the
    // height of another. An empty size becomes 0, which unpacks to 0x0, and scaledFrameSize()
    // takes that as no limit.
    static quint64 pack(QSize size)
    {
        if (size.width() <= 0 || size.height() <= 0)
            return 0;
        return (quint64(quint32(size.width())) << 32) | quint32(size.height());
    }
    static QSize unpack(quint64 packed) { return QSize(int(packed >> 32), int(packed & 0xffffffffu)); }

    std::mutex mutex;
    quint64 generation = 0; // of the subscription allowed to fill the slot
    // True from the moment a call is claimed until show() takes the lock; detach() leaves it alone
    // because that call may still be on its way.
    bool queued = false;
    // Kept apart from `frame` because without a sink a picture fills the slot with its size and
    // rotation only.
    bool filled = false;
    std::optional<QVideoFrame> frame;
    int width = 0;
    int height = 0;
    int rotation = 0;
};

} // namespace

class VideoRenderer::Private {
public:
    explicit Private(VideoRenderer *q) : q(q), slot(std::make_shared<FrameSlot>(q)) {}

    // Swaps the stream and its connection but not the track: setSourceStream() calls attach()
    // afterwards, and teardown() has dropped the track before.
    void follow(StreamPtr next)
    {
        if (stream)
            QObject::disconnect(streamConnection);
        stream = std::move(next);
        if (stream)
            streamConnection = QObject::connect(stream.get(), &MediaStream::tracksChanged, q, [this] { attach(); });
    }

    // Watches the first video track of the stream, if it is another one than now.
    void attach()
    {
        // Stays null before initialize(), after disposal and for a stream without video, so the
        // same path also lets go of the current track.
        TrackPtr wanted;
        if (initialized && !disposed && stream) {
            const QList<TrackPtr> videos = stream->videoTracks();
            if (!videos.isEmpty())
                wanted = videos.first();
        }
        if (wanted == track)
            return;
        // Must come before the two steps below: it needs the old track to withdraw the view, and
        // it raises the generation that makeCallback() then reads.
        detach();
        track = wanted;
        if (track) {
            if (const std::shared_ptr<SampleFanout> samples = track->previewSamples())
                subscription = samples->subscribe(makeCallback());
            tellViewSize();
        } else {
            clearPicture();
        }
        emit q->sourceChanged();
    }

    void detach()
    {
        if (track)
            track->forgetView(q);
        subscription.reset();
        std::lock_guard lock(slot->mutex);
        ++slot->generation; // a late picture of the old track is dropped
        slot->filled = false;
        slot->frame.reset();
    }

    // Binds the callback to the generation current at this moment. The callback holds the slot by
    // shared pointer and does not capture this Private, so a late run still finds a live slot.
    SampleFanout::Callback makeCallback()
    {
        quint64 generation = 0;
        {
            std::lock_guard lock(slot->mutex);
            generation = slot->generation;
        }
        // Runs on the track's streaming thread: owns what it uses.
        auto copier = std::make_shared<FrameCopier>();
        return [slot = slot, copier, generation](const MediaSample &sample) {
            GstBuffer *buffer = gst_sample_get_buffer(sample.sample);
            if (!buffer || !copier->useCaps(gst_sample_get_caps(sample.sample)))
                return;
            std::optional<QVideoFrame> frame;
            if (slot->wantsPixels.load(std::memory_order_relaxed)) {
                // Read again for each picture, so a changed size or pixel format applies from the
                // next one without a new subscription.
                copier->setTargetSize(FrameSlot::unpack(slot->targetSize.load(std::memory_order_relaxed)));
                copier->setRgbOutput(slot->rgb.load(std::memory_order_relaxed));
                frame = copier->copy(buffer);
                if (!frame->isValid())
                    return;
            }
            {
                // Locked only after the copy is done, so the main thread does not wait for pixels
                // to be copied or converted.
                std::lock_guard lock(slot->mutex);
                if (slot->generation != generation)
                    return;
                slot->frame = std::move(frame);
                slot->width = copier->width();
                slot->height = copier->height();
                slot->rotation = sample.rotation;
                slot->filled = true;
                // A call already under way will take the newer content. Three pictures arriving
                // while the main thread is busy lead to one show(), which draws the third.
                if (std::exchange(slot->queued, true))
                    return;
            }
            VideoRenderer *owner = slot->owner;
            slot->channel.post([owner] { owner->d->show(); });
        };
    }

    void show()
    {
        std::optional<QVideoFrame> frame;
        int width = 0;
        int height = 0;
        int rotation = 0;
        {
            std::lock_guard lock(slot->mutex);
            // Cleared under the same lock that empties the slot: a picture stored after this posts
            // a new call, and one stored before it is taken here.
            slot->queued = false;
            if (!slot->filled)
                return;
            slot->filled = false;
            frame = std::move(slot->frame);
            // Moving from an optional leaves it engaged, so it has to be emptied explicitly.
            slot->frame.reset();
            width = slot->width;
            height = slot->height;
            rotation = slot->rotation;
        }
        if (disposed)
            return;
        // QVideoSink::setVideoFrame is not thread-safe in Qt 6.4: main thread only.
        if (frame && sink)
            sink->setVideoFrame(*frame);
        setFrameValue(width, height, rotation);
    }

    void clearPicture()
    {
        if (sink)
            sink->setVideoFrame(QVideoFrame());
        setFrameValue(0, 0, 0);
    }

    void setFrameValue(int width, int height, int rotation)
    {
        if (width == frameWidth && height == frameHeight && rotation == frameRotation)
            return;
        frameWidth = width;
        frameHeight = height;
        frameRotation = rotation;
        emit q->frameChanged();
    }

    // Emits nothing itself; the callers announce the change once their own state is settled.
    void setSink(QVideoSink *next)
    {
        if (sink)
            QObject::disconnect(sinkConnection);
        sink = next;
        if (sink) {
            // A view that goes away takes its sink with it.
            sinkConnection = QObject::connect(sink, &QObject::destroyed, q, [this] {
                // Qt clears QPointers before it emits destroyed(), so `sink` is already null here
                // and tellViewSize() withdraws the view.
                slot->wantsPixels = false;
                tellViewSize();
                emit q->videoSinkChanged();
            });
        }
        slot->wantsPixels = sink != nullptr;
        tellViewSize();
    }

    // Only a renderer that draws into a sink shows the track.
    void tellViewSize()
    {
        if (!track)
            return;
        if (sink && !disposed)
            track->setViewSize(q, targetSize);
        else
            track->forgetView(q);
    }

    // Runs from dispose() and again from the destructor. detach() has to precede track.reset(),
    // since it tells the track to forget this view. The setters check `disposed`, so no stream or
    // sink can be attached again.
    void teardown()
    {
        disposed = true;
        slot->channel.close();
        detach();
        track.reset();
        follow(nullptr);
        setSink(nullptr);
    }

    VideoRenderer *const q;
    const std::shared_ptr<FrameSlot> slot;
    bool initialized = false;
    bool disposed = false;
    QPointer<QVideoSink> sink;
    QMetaObject::Connection sinkConnection;
    StreamPtr stream;
    QMetaObject::Connection streamConnection;
    TrackPtr track;
    SampleFanout::Subscription subscription;
    int frameWidth = 0;
    int frameHeight = 0;
    int frameRotation = 0;
    QSize targetSize;
};

VideoRenderer::VideoRenderer(QObject *parent) : QObject(parent), d(std::make_unique<Private>(this)) {}

VideoRenderer::~VideoRenderer()
{
    d->teardown();
}

// A runtime problem is thrown before `initialized` is set, so a later call tries again. The
// closing attach() picks up a stream that was set earlier.
QCoro::Task<> VideoRenderer::initialize()
{
    if (d->disposed || d->initialized)
        co_return;
    const RuntimeReport &runtime = webrtc::initialize();
    if (!runtime.ok())
        throw PlatformError(runtime.problem);
    d->initialized = true;
    d->attach();
}

bool VideoRenderer::isInitialized() const
{
    return d->initialized;
}

StreamPtr VideoRenderer::sourceStream() const
{
    return d->stream;
}

// attach() emits sourceChanged() when the track differs; the check at the end covers the other
// case, so a new stream is announced either way.
void VideoRenderer::setSourceStream(StreamPtr stream)
{
    if (d->disposed || stream == d->stream)
        return;
    d->follow(std::move(stream));
    const TrackPtr before = d->track;
    d->attach();
    if (d->track == before)
        emit sourceChanged(); // the stream changed even though the shown track did not
}

bool VideoRenderer::hasSource() const
{
    return d->track != nullptr;
}

QVideoSink *VideoRenderer::videoSink() const
{
    return d->sink;
}

void VideoRenderer::setVideoSink(QVideoSink *sink)
{
    if (d->disposed || sink == d->sink)
        return;
    d->setSink(sink);
    emit videoSinkChanged();
}

int VideoRenderer::frameWidth() const
{
    return d->frameWidth;
}

int VideoRenderer::frameHeight() const
{
    return d->frameHeight;
}

int VideoRenderer::frameRotation() const
{
    return d->frameRotation;
}

QSize VideoRenderer::targetSize() const
{
    return d->targetSize;
}

void VideoRenderer::setTargetSize(QSize size)
{
    // All empty sizes become the same QSize(), so going from 0x0 to 0x720 counts as no change.
    if (size.width() <= 0 || size.height() <= 0)
        size = QSize();
    if (size == d->targetSize)
        return;
    d->targetSize = size;
    d->slot->targetSize = FrameSlot::pack(size);
    d->tellViewSize();
    emit targetSizeChanged();
}

bool VideoRenderer::rgbPictures() const
{
    return d->slot->rgb;
}

void VideoRenderer::setRgbPictures(bool rgb)
{
    if (rgb == d->slot->rgb)
        return;
    d->slot->rgb = rgb;
    emit rgbPicturesChanged();
}

void VideoRenderer::dispose()
{
    if (d->disposed)
        return;
    // Noted before teardown() clears them; the signals follow it, so listeners already read the
    // emptied state.
    const bool hadSink = d->sink;
    const bool hadSource = d->stream || d->track;
    d->teardown();
    if (hadSink)
        emit videoSinkChanged();
    if (hadSource)
        emit sourceChanged();
}

} // namespace corvane::webrtc
