/*
 * Runs one capture pipeline per track: a source is converted to fixed caps, split by a tee, and
 * pulled from two appsinks into the preview and send fanouts. create() assembles the pipeline,
 * start() opens the device and waits for the first buffer, and shutdown() is the one teardown that
 * a stop, a failure and the destructor share. Streaming threads work on the shared Core and never
 * on the track itself; news for the track is posted through the Core's channel to the main thread.
 * There the first buffer or the first error settles start(), and an error after that ends the
 * track.
 */
#include "platform/webrtc/captured_track.h"

#include "platform/async/errors.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/main_thread_channel.h"
#include "platform/webrtc/media_sample.h"

#include <gst/app/gstappsink.h>
#include <gst/tag/tag.h>
#include <gst/video/video.h>

#include <QTimer>
#include <QUuid>

#include <atomic>
#include <cstring>
#include <mutex>

namespace corvane::webrtc {

namespace {

// Size and frame rate stay open, so the source's own values pass through and settings() can read
// them from the negotiated caps.
const char *const videoCaps = "video/x-raw,format=I420";
const char *const audioCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";

// Preview keeps only the newest buffer; the send branch may lag a few buffers before
// it drops, but never stalls the preview.
QString branches()
{
    // Each queue gives its branch a thread of its own, so a slow consumer fills only its own
    // queue. The zero byte and time limits switch those bounds off and leave the buffer count as
    // the only one. With sync=false samples are handed over on arrival instead of waiting for the
    // clock. build() finds the sinks by the names preview and send.
    return QStringLiteral(
        "tee name=tee"
        " tee. ! queue leaky=downstream max-size-buffers=1 max-size-bytes=0 max-size-time=0"
        " ! appsink name=preview sync=false max-buffers=1 drop=true enable-last-sample=false"
        " tee. ! queue leaky=downstream max-size-buffers=8 max-size-bytes=0 max-size-time=0"
        " ! appsink name=send sync=false max-buffers=1 drop=true enable-last-sample=false");
}

// Takes the number after the last "rotate-": "flip-rotate-90" matches at 5, the text from 12 on is
// "90", and the result is 90. Text without a readable multiple of 90 gives 0.
int rotationFromOrientation(const QString &orientation)
{
    // "rotate-90", "flip-rotate-90", ...: the mirroring is the view's business.
    const qsizetype at = orientation.lastIndexOf(QLatin1String("rotate-"));
    if (at < 0)
        return 0;
    bool ok = false;
    const int degrees = orientation.mid(at + 7).toInt(&ok);
    // The double modulo brings negative and large angles into 0 to 270: -90 becomes 270 and 450
    // becomes 90, while 45 is refused and gives 0.
    return ok && degrees % 90 == 0 ? ((degrees % 360) + 360) % 360 : 0;
}

// Fills each plane with a single byte value, row padding included. That is black only where luma
// has a plane to itself, as in the I420 that videoCaps demands.
void fillBlack(GstVideoFrame *frame)
{
    const GstVideoInfo &info = frame->info;
    const bool fullRange = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    const bool yuv = GST_VIDEO_INFO_IS_YUV(&info);
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
        auto *data = static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame, plane));
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
        gint rows = GST_VIDEO_INFO_HEIGHT(&info);
        // Chroma planes can have fewer rows than the picture, so the height comes from the first
        // component stored in the plane. For I420 at 640x480 that is 480 rows for plane 0 and 240
        // for planes 1 and 2; 480 everywhere would write past the end of the buffer.
        for (guint component = 0; component < GST_VIDEO_INFO_N_COMPONENTS(&info); ++component) {
            if (GST_VIDEO_INFO_COMP_PLANE(&info, component) == plane) {
                rows = GST_VIDEO_FRAME_COMP_HEIGHT(frame, component);
                break;
            }
        }
        guint8 value = 0;
        // Black luma is 16 in limited range and 0 in full range; 128 is neutral chroma in both.
        if (yuv)
            value = plane == 0 ? (fullRange ? 0 : 16) : 128;
        std::memset(data, value, static_cast<size_t>(stride) * static_cast<size_t>(rows));
    }
}

} // namespace

// What the streaming threads share with the track. It outlives the track for as long
// as a probe, an appsink or the bus can still call in.
struct CapturedTrack::Core {
    Core(CapturedTrack *owner, bool video) : owner(owner), video(video), channel(owner) {}
    ~Core()
    {
        if (black)
            gst_buffer_unref(black);
    }

    CapturedTrack *const owner; // only for calls posted through channel
    const bool video;
    MainThreadChannel channel;
    // Shared pointers, because previewSamples() and sendSamples() hand them out and a consumer may
    // hold one longer than the track lives.
    const std::shared_ptr<SampleFanout> preview = std::make_shared<SampleFanout>();
    const std::shared_ptr<SampleFanout> send = std::make_shared<SampleFanout>();
    // Written by setEnabled() and read by the buffer probe on a streaming thread, hence atomic.
    std::atomic<bool> enabled{true};
    // Degrees, one of 0, 90, 180 and 270: set by onTeeEvent and attached to every sample by
    // onNewSample.
    std::atomic<int> rotation{0};
    // Goes to true with the first buffer and is never reset, so the track hears of flowing data
    // once.
    std::atomic<bool> flowing{false};

    // One black picture in the current caps; copies of it share its memory.
    std::mutex blackMutex;
    // Describes the format of `black`; the two are replaced together under blackMutex.
    CapsPtr blackCaps;
    GstBuffer *black = nullptr;

    // Posted calls run on the main thread, and only while the track lives.
    void postFlowing()
    {
        // Captures the owner pointer alone, so a waiting call does not depend on the Core.
        channel.post([owner = owner] { owner->onFlowing(); });
    }
    void postFailure(const QString &text)
    {
        channel.post([owner = owner, text] { owner->onBusError(text); });
    }

    // Returns a black buffer in the pad's current format, owned by the caller, or null when the
    // pad has no caps yet or the picture cannot be made.
    GstBuffer *blackFor(GstPad *pad)
    {
        CapsPtr caps(gst_pad_get_current_caps(pad));
        if (!caps)
            return nullptr;
        std::lock_guard lock(blackMutex);
        // The cached picture is redrawn only when the caps change. Going from 640x480 to 1280x720,
        // for example, raises the I420 size from 460800 to 1382400 bytes, so the old buffer would
        // no longer fit.
        if (!black || !blackCaps || !gst_caps_is_equal(caps.get(), blackCaps.get())) {
            GstVideoInfo info;
            if (!gst_video_info_from_caps(&info, caps.get()))
                return nullptr;
            GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
            GstVideoFrame frame;
            if (!buffer || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) {
                if (buffer)
                    gst_buffer_unref(buffer);
                // The cache is still untouched here, so the next buffer simply tries again.
                return nullptr;
            }
            fillBlack(&frame);
            gst_video_frame_unmap(&frame);
            // Copies already sent downstream hold their own references to the old memory, so
            // dropping the cached buffer does not pull it from under them.
            if (black)
                gst_buffer_unref(black);
            black = buffer;
            blackCaps = std::move(caps);
        }
        // A new buffer object over the same memory: onTeeBuffer can stamp its own timestamps on it
        // without changing the cached one, and no pixels are copied.
        return gst_buffer_copy(black);
    }
};

namespace {

using Core = CapturedTrack::Core;

// Runs on the streaming thread for each buffer leaving the "format" filter. That is upstream of
// the tee, so one replacement reaches both preview and send.
GstPadProbeReturn onTeeBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer holder)
{
    Core &core = fromHolder<Core>(holder);
    // exchange() returns the old value, so only the first buffer posts.
    if (!core.flowing.exchange(true))
        core.postFlowing();
    // Audio passes through unchanged here; the volume element further down mutes it.
    if (core.video && !core.enabled.load(std::memory_order_relaxed)) {
        GstBuffer *original = GST_PAD_PROBE_INFO_BUFFER(info);
        if (GstBuffer *black = core.blackFor(pad)) {
            // Timestamps and flags only: metadata such as a video meta describes the
            // original's memory layout, not the black picture's.
            gst_buffer_copy_into(black, original,
                                 static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0,
                                 static_cast<gsize>(-1));
            // The probe owns the buffer it swaps out: the original's reference is released and the
            // black buffer's reference passes to the pad.
            gst_buffer_unref(original);
            GST_PAD_PROBE_INFO_DATA(info) = black;
        }
    }
    return GST_PAD_PROBE_OK;
}

// Picks the orientation out of tag events and lets every event travel on. The pixels are not
// turned; the angle goes along with the samples.
GstPadProbeReturn onTeeEvent(GstPad *, GstPadProbeInfo *info, gpointer holder)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_TAG)
        return GST_PAD_PROBE_OK;
    GstTagList *tags = nullptr;
    gst_event_parse_tag(event, &tags);
    gchar *orientation = nullptr;
    // The tag list still belongs to the event, but the string is a copy and has to be freed.
    if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation)) {
        fromHolder<Core>(holder).rotation = rotationFromOrientation(QString::fromUtf8(orientation));
        g_free(orientation);
    }
    return GST_PAD_PROBE_OK;
}

// Instantiated once per appsink, true for preview and false for send, and called on the thread of
// that branch's queue.
template<bool Preview>
GstFlowReturn onNewSample(GstAppSink *sink, gpointer holder)
{
    Core &core = fromHolder<Core>(holder);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    // No sample comes out when the sink is stopping or at its end, which is no reason to report a
    // flow error.
    if (!sample)
        return GST_FLOW_OK;
    // The rotation is read at delivery, so a buffer that waited in the queue carries the newest
    // known angle.
    const MediaSample delivered{sample, core.rotation.load(std::memory_order_relaxed)};
    (Preview ? core.preview : core.send)->deliver(delivered);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// A synchronous bus handler, called on whichever thread posts the message. It only translates and
// logs; tearing down is posted to the main thread, since a streaming thread cannot stop the
// pipeline it is running in.
GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer holder)
{
    Core &core = fromHolder<Core>(holder);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        const BusProblem problem = readBusProblem(message);
        const QString kind = core.video ? QStringLiteral("video") : QStringLiteral("audio");
        const QString text = captureErrorText(kind, problem.error.get(), problem.debug);
        qCWarning(lcMedia).noquote() << "capture" << kind << "failed:" << problem.message() << problem.debug;
        core.postFailure(text);
        break;
    }
    // A capture source is expected to run until stopped, so its end counts as a failure: it fails
    // a pending start() or ends a running track.
    case GST_MESSAGE_EOS:
        core.postFailure(QStringLiteral("NotReadableError: The source ended"));
        break;
    case GST_MESSAGE_WARNING:
        qCWarning(lcMedia).noquote() << "capture warning:" << readBusProblem(message).message();
        break;
    default:
        break;
    }
    return dropMessage(message);
}

} // namespace

// Reads the first error waiting on the bus, discarding other messages before it, and returns an
// empty string when there is none. It is meant for the time before onBusMessage is installed,
// which consumes messages as they are posted.
QString takeBusError(GstElement *pipeline, const QString &kind)
{
    const BusPtr bus(gst_element_get_bus(pipeline));
    GstMessage *message = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR);
    if (!message)
        return {};
    const BusProblem problem = readBusProblem(message);
    gst_message_unref(message);
    qCWarning(lcMedia).noquote() << "opening" << kind << "failed:" << problem.message() << problem.debug;
    return captureErrorText(kind, problem.error.get(), problem.debug);
}

// Turns a GStreamer error into the "Name: message" text of a browser's getUserMedia error. The
// order matters: failed negotiation first, then exact resource codes, then the system's wording,
// and last a general NotReadableError. `error` may be null; then only the debug text can decide.
QString captureErrorText(const QString &kind, const GError *error, const QString &debug)
{
    const QString message = error ? QString::fromUtf8(error->message) : QString();
    const QString both = message + QLatin1Char(' ') + debug;
    // Sources often report failed negotiation as a general stream error, with "not-negotiated"
    // only in the text, so the text is searched as well as the codes.
    if (both.contains(QLatin1String("not-negotiated"))
        || (error && error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_NEGOTIATION)
        || (error && error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_FORMAT))
        return QStringLiteral("OverconstrainedError: Constraints could not be satisfied");
    if (error && error->domain == GST_RESOURCE_ERROR) {
        switch (error->code) {
        case GST_RESOURCE_ERROR_NOT_FOUND:
            return QStringLiteral("NotFoundError: Requested device not found");
        case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
            return QStringLiteral("NotAllowedError: Permission denied");
        case GST_RESOURCE_ERROR_BUSY:
            return QStringLiteral("NotReadableError: Device in use");
        default:
            break;
        }
        // Opening reports the system's reason only in its text.
        if (both.contains(QLatin1String("Permission denied")) || both.contains(QLatin1String("Operation not permitted")))
            return QStringLiteral("NotAllowedError: Permission denied");
        if (both.contains(QLatin1String("busy"), Qt::CaseInsensitive))
            return QStringLiteral("NotReadableError: Device in use");
        if (both.contains(QLatin1String("No such file or directory")) || both.contains(QLatin1String("No such device")))
            return QStringLiteral("NotFoundError: Requested device not found");
    }
    // For kind "video" and the message "Internal error" this gives "NotReadableError: Could not
    // start video source (Internal error)". The debug text goes to the log and not to the app.
    QString text = QStringLiteral("NotReadableError: Could not start %1 source").arg(kind);
    if (!message.isEmpty())
        text += QStringLiteral(" (%1)").arg(message);
    return text;
}

// build() runs after construction because it can throw: by then the track is owned, so its
// destructor releases whatever was already made. A throwing constructor would skip that
// destructor.
std::shared_ptr<CapturedTrack> CapturedTrack::create(CaptureSource source)
{
    std::shared_ptr<CapturedTrack> track(new CapturedTrack(std::move(source)));
    track->build();
    return track;
}

// The Core reads _source.kind, so _source has to be declared before _core. Any kind other than
// "video" is treated as audio.
CapturedTrack::CapturedTrack(CaptureSource source)
    : _id(QUuid::createUuid().toString(QUuid::WithoutBraces)), _source(std::move(source)),
      _core(std::make_shared<Core>(this, _source.kind == QLatin1String("video")))
{
}

// Stopping the pipeline first ends the streaming threads' work; closing the channel then keeps
// calls they already posted from reaching a dead track. The pipeline itself is released last.
CapturedTrack::~CapturedTrack()
{
    shutdown();
    _core->channel.close();
    if (_pipeline)
        gst_object_unref(_pipeline);
}

// Parses the fixed part from "entry" to the two appsinks, then puts the source and its optional
// stages in front. Nothing is started here, and every problem is thrown as a PlatformError.
void CapturedTrack::build()
{
    const RuntimeReport &runtime = initialize();
    if (!runtime.ok())
        throw PlatformError(QStringLiteral("NotReadableError: ") + runtime.problem);
    const bool video = _core->video;
    const QString kind = _source.kind;
    const auto fail = [&kind](const QString &why) {
        return PlatformError(QStringLiteral("NotReadableError: Could not start %1 source (%2)").arg(kind, why));
    };

    QString processing;
    if (!video && _source.voiceProcessing) {
        const RuntimeReport elements = checkElements({{"webrtcdsp", "gstreamer1.0-plugins-bad"}});
        if (!elements.ok())
            throw fail(elements.problem);
        // Taken before the pipeline text is made, which needs the probe's name, and held until
        // shutdown() so the probe exists as long as the canceller may read it.
        _echoReference = AudioOutput::addEchoReference();
        // The sound server's delay to the microphone is unknown and changes with the
        // device: the canceller finds it itself. Muting comes after it, so the
        // canceller keeps adapting while the track is muted.
        processing = QStringLiteral("webrtcdsp name=processor probe=%1 delay-agnostic=true ! ")
                         .arg(_echoReference->probeName());
    }
    // The source chain links to "entry"; "format" is where the probes sit and settings() reads
    // caps. Volume comes after "format", so a muted microphone still counts as flowing.
    const QString rest = video ? QStringLiteral("videoconvert name=entry ! capsfilter caps=%1 name=format ! %2")
                                     .arg(QLatin1String(videoCaps), branches())
                               : QStringLiteral("audioconvert name=entry ! audioresample ! capsfilter caps=%1 name=format"
                                                " ! %2volume name=volume ! %3")
                                     .arg(QLatin1String(audioCaps), processing, branches());
    Parsed parsed = parsePipeline(rest);
    if (!parsed.element)
        throw fail(parsed.why());
    _pipeline = parsed.element.release();
    gst_element_set_name(_pipeline, qPrintable(QStringLiteral("capture-%1-%2").arg(kind, _id.left(8))));

    ElementPtr sourceElement;
    if (_source.device) {
        GstElement *made = gst_device_create_element(_source.device.get(), "source");
        if (!made)
            throw fail(QStringLiteral("the device gave no element"));
        // The new element comes with a floating reference; sinking it makes this pointer an owner
        // beside the bin.
        sourceElement.reset(GST_ELEMENT(gst_object_ref_sink(made)));
    } else {
        Parsed source = parseBin(_source.description);
        if (!source.element)
            throw fail(source.why());
        sourceElement = std::move(source.element);
        gst_element_set_name(sourceElement.get(), "source");
    }
    gst_bin_add(GST_BIN(_pipeline), sourceElement.get());

    // The last element linked so far. Each optional stage links to it and takes its place: a
    // camera with caps and a clock becomes source, source-caps, tail, entry, and a plain
    // microphone just source, entry.
    GstElement *upstream = sourceElement.get();
    if (!_source.sourceCaps.isEmpty()) {
        const CapsPtr caps(gst_caps_from_string(_source.sourceCaps.toUtf8().constData()));
        if (!caps)
            throw fail(QStringLiteral("unreadable caps %1").arg(_source.sourceCaps));
        GstElement *filter = gst_element_factory_make("capsfilter", "source-caps");
        g_object_set(filter, "caps", caps.get(), nullptr);
        gst_bin_add(GST_BIN(_pipeline), filter);
        // The source cannot produce the requested caps, which the app should see as a constraint
        // problem and not as a broken device.
        if (!gst_element_link(upstream, filter))
            throw PlatformError(QStringLiteral("OverconstrainedError: Constraints could not be satisfied"));
        upstream = filter;
    }
    if (!_source.tail.isEmpty()) {
        const Parsed tail = parseBin(_source.tail);
        if (!tail.element)
            throw fail(tail.why());
        gst_element_set_name(tail.element.get(), "tail");
        gst_bin_add(GST_BIN(_pipeline), tail.element.get());
        if (!gst_element_link(upstream, tail.element.get()))
            throw fail(QStringLiteral("the source does not fit its caps"));
        upstream = tail.element.get(); // the pipeline keeps it alive
    }
    const ElementPtr entry(gst_bin_get_by_name(GST_BIN(_pipeline), "entry"));
    if (!gst_element_link(upstream, entry.get()))
        throw PlatformError(QStringLiteral("OverconstrainedError: Constraints could not be satisfied"));

    const ElementPtr format(gst_bin_get_by_name(GST_BIN(_pipeline), "format"));
    const PadPtr formatOut(gst_element_get_static_pad(format.get(), "src"));
    // Each registration gets its own holder with a share of the Core, freed by its own destroy
    // callback, so the Core stays valid until the last callback is gone.
    gst_pad_add_probe(formatOut.get(), GST_PAD_PROBE_TYPE_BUFFER, onTeeBuffer, newSharedHolder(_core),
                      deleteSharedHolder<Core>);
    gst_pad_add_probe(formatOut.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onTeeEvent, newSharedHolder(_core),
                      deleteSharedHolder<Core>);

    GstAppSinkCallbacks previewCallbacks{};
    previewCallbacks.new_sample = onNewSample<true>;
    const ElementPtr preview(gst_bin_get_by_name(GST_BIN(_pipeline), "preview"));
    gst_app_sink_set_callbacks(GST_APP_SINK(preview.get()), &previewCallbacks, newSharedHolder(_core),
                               deleteSharedHolder<Core>);
    GstAppSinkCallbacks sendCallbacks{};
    sendCallbacks.new_sample = onNewSample<false>;
    const ElementPtr send(gst_bin_get_by_name(GST_BIN(_pipeline), "send"));
    gst_app_sink_set_callbacks(GST_APP_SINK(send.get()), &sendCallbacks, newSharedHolder(_core), deleteSharedHolder<Core>);

    // Only audio has a volume element, through which setEnabled() mutes; video is blackened in
    // onTeeBuffer.
    if (!video) {
        ElementPtr volume(gst_bin_get_by_name(GST_BIN(_pipeline), "volume"));
        _volume = volume.get(); // the pipeline keeps it alive
    }
    // Queued: ending the track releases the lease, which must not happen while it emits.
    if (_source.lease)
        connect(
            _source.lease.get(), &SourceLease::revoked, this,
            [this] { onBusError(QStringLiteral("NotReadableError: The source ended")); }, Qt::QueuedConnection);
}

// Goes to READY first, where a source normally opens its device and a failure can be read straight
// from the bus, and then to PLAYING. The wait ends with the first buffer, an error, the time limit
// or stop(), and all but the first throw.
QCoro::Task<> CapturedTrack::start(std::chrono::milliseconds limit)
{
    // The copy shares its state with the member but lives in the coroutine, so the wait does not
    // reach into the track.
    OnceResult<bool> started = _started;
    if (_stopped || started.isCompleted())
        throw PlatformError(QStringLiteral("InvalidStateError: The track was already started"));
    if (gst_element_set_state(_pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        // The reason has to be fetched before shutdown() takes the pipeline down.
        QString text = takeBusError(_pipeline, _source.kind);
        if (text.isEmpty())
            text = QStringLiteral("NotReadableError: Could not start %1 source").arg(_source.kind);
        shutdown();
        throw PlatformError(text);
    }
    {
        // Messages left from opening are cleared, so the handler deals only with what is posted
        // from here on. It is installed before PLAYING, so no early streaming error slips by.
        const BusPtr bus(gst_element_get_bus(_pipeline));
        while (GstMessage *stale = gst_bus_pop(bus.get()))
            gst_message_unref(stale);
    }
    handleBusMessages(_pipeline, onBusMessage, newSharedHolder(_core), deleteSharedHolder<Core>);

    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The error itself is already on its way through the bus handler; this
        // queued fallback only counts when none was posted.
        const QString text = QStringLiteral("NotReadableError: Could not start %1 source").arg(_source.kind);
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                if (!_started.isCompleted())
                    onBusError(text);
            },
            Qt::QueuedConnection);
    }
    // Catches a device that opens but never delivers. With the track as context the timer dies
    // with it, and after a settled start it does nothing.
    QTimer::singleShot(limit, this, [this] {
        if (!_started.isCompleted())
            onBusError(QStringLiteral("NotReadableError: Timeout starting %1 source").arg(_source.kind));
    });
    co_await started;
}

// Arrives by way of the queue, so the track may have been stopped meanwhile; a late first buffer
// must not turn that into a successful start.
void CapturedTrack::onFlowing()
{
    if (!_stopped)
        _started.complete(true);
}

// The common end for bus errors, end of stream, the timeout and a revoked lease. The first one
// wins, and later ones find _stopped set.
void CapturedTrack::onBusError(const QString &text)
{
    if (_stopped)
        return;
    // Tear down before waking the waiter, so that a failed start leaves nothing open.
    shutdown();
    // fail() is refused once the start is settled, which tells the two cases apart: an error
    // before the first buffer makes start() throw, one after it emits ended().
    if (!_started.fail(PlatformError(text))) {
        qCWarning(lcMedia).noquote() << "captured" << _source.kind << "track ended:" << text;
        emit ended();
    }
}

// Runs once, however often it is called. It neither emits nor settles start(), which is left to
// the callers, and it keeps _pipeline for the destructor to release.
void CapturedTrack::shutdown()
{
    if (_stopped)
        return;
    _stopped = true;
    if (!_pipeline)
        return;
    // The pipeline stops before the lease and the echo reference go, because until then the source
    // still uses the device and the canceller still reads the probe.
    stopPipeline(_pipeline);
    _source.lease.reset();
    _echoReference.reset();
}

bool CapturedTrack::enabled() const
{
    return _core->enabled;
}

// An unchanged value neither touches the pipeline nor emits. Video follows the flag from the next
// buffer on.
void CapturedTrack::setEnabled(bool enabled)
{
    if (_core->enabled.exchange(enabled) == enabled)
        return;
    if (_volume)
        g_object_set(_volume, "mute", enabled ? FALSE : TRUE, nullptr);
    emit enabledChanged();
}

// Starts from what the source declares and adds what was negotiated. Before caps are set on the
// "format" pad only the declared part is returned.
QJsonObject CapturedTrack::settings() const
{
    QJsonObject settings = _source.settings;
    settings.insert(QStringLiteral("deviceId"), _source.deviceId);
    if (!_core->video) {
        // One flag decides all three, since the same webrtcdsp element does the processing.
        for (const char *key : {"echoCancellation", "noiseSuppression", "autoGainControl"})
            settings.insert(QLatin1String(key), _source.voiceProcessing);
    }
    if (!_pipeline)
        return settings;
    const ElementPtr format(gst_bin_get_by_name(GST_BIN(_pipeline), "format"));
    const PadPtr pad(gst_element_get_static_pad(format.get(), "src"));
    const CapsPtr caps(gst_pad_get_current_caps(pad.get()));
    const GstStructure *structure = firstStructure(caps.get());
    if (!structure)
        return settings;
    int a = 0;
    int b = 0;
    if (_core->video) {
        if (const QSize size = pictureSize(caps.get()); size.isValid()) {
            settings.insert(QStringLiteral("width"), size.width());
            settings.insert(QStringLiteral("height"), size.height());
            if (size.height() > 0)
                settings.insert(QStringLiteral("aspectRatio"), double(size.width()) / double(size.height()));
        }
        // 30000/1001 is reported as about 29.97; the check on b avoids dividing by zero.
        if (gst_structure_get_fraction(structure, "framerate", &a, &b) && b > 0)
            settings.insert(QStringLiteral("frameRate"), double(a) / double(b));
    } else {
        if (gst_structure_get_int(structure, "rate", &a))
            settings.insert(QStringLiteral("sampleRate"), a);
        if (gst_structure_get_int(structure, "channels", &a))
            settings.insert(QStringLiteral("channelCount"), a);
        // Follows from the S16LE in audioCaps; change them together.
        settings.insert(QStringLiteral("sampleSize"), 16);
    }
    return settings;
}

// Does not emit ended(), as the caller asked for the stop. For a track already started the failure
// below has no effect.
QCoro::Task<> CapturedTrack::stop()
{
    shutdown();
    // A start still under way ends now; nothing would end it later.
    _started.fail(PlatformError(QStringLiteral("AbortError: The track was stopped before it started")));
    co_return;
}

std::shared_ptr<SampleFanout> CapturedTrack::previewSamples() const
{
    return _core->preview;
}

std::shared_ptr<SampleFanout> CapturedTrack::sendSamples() const
{
    return _core->send;
}

// Lent without a reference and valid while the track lives, even after stop().
GstElement *CapturedTrack::pipeline() const
{
    return _pipeline;
}

} // namespace corvane::webrtc
