#include "platform/webrtc/audio_output.h"

#include "platform/async/errors.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"

#include <gst/app/gstappsrc.h>

namespace corvane::webrtc {

const char *const AudioOutput::format = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2";

namespace {

// Lets an input arrive this late and still be mixed: the inputs are stamped when
// they are pushed, a little after the mixer's clock says so.
constexpr guint64 mixerLatencyNs = 40 * GST_MSECOND;
// What the sound server keeps queued (microseconds).
constexpr gint64 sinkBufferTimeUs = 50000;

// A sound server is used only when one answers (its sink reaches READY, which is
// where it connects). Machines without one (CI, headless) play into a clocked
// fakesink instead: the mixer keeps real-time pacing and nothing waits for a device.
GstElement *makeSink()
{
    for (const char *name : {"pulsesink", "wasapi2sink"}) {
        GstElement *sink = gst_element_factory_make(name, "sink");
        if (!sink)
            continue;
        gst_object_ref_sink(sink);
        if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) {
            gst_element_set_state(sink, GST_STATE_NULL);
            g_object_set(sink, "buffer-time", sinkBufferTimeUs, nullptr);
            return sink;
        }
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
    }
    qCInfo(lcMedia) << "no sound server answers: received audio is mixed but not played";
    GstElement *sink = gst_element_factory_make("fakesink", "sink");
    gst_object_ref_sink(sink);
    g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

// The process's one output while any input holds it (main thread only: no lock).
std::weak_ptr<AudioOutput> running;

// The speaker the user chose; none: the system's default (main thread only).
std::shared_ptr<GstDevice> chosenSinkDevice;

// The chosen speaker's sink when it opens, else makeSink()'s choice.
GstElement *makeChosenSink()
{
    if (!chosenSinkDevice)
        return makeSink();
    if (GstElement *sink = gst_device_create_element(chosenSinkDevice.get(), "sink")) {
        gst_object_ref_sink(sink);
        if (gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(sink, GST_STATE_NULL);
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "buffer-time"))
                g_object_set(sink, "buffer-time", sinkBufferTimeUs, nullptr);
            return sink;
        }
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
    }
    qCWarning(lcMedia) << "the chosen speaker does not open: playing on the default one";
    return makeSink();
}

GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        const BusProblem problem = readBusProblem(message);
        qCWarning(lcMedia).noquote() << "audio output:" << problem.message() << problem.debug;
    }
    return dropMessage(message);
}

} // namespace

std::shared_ptr<AudioOutput> AudioOutput::acquire()
{
    std::shared_ptr<AudioOutput> output = running.lock();
    if (!output) {
        output.reset(new AudioOutput);
        output->build();
        running = output;
    }
    return output;
}

std::unique_ptr<AudioOutput::Input> AudioOutput::addInput()
{
    std::shared_ptr<AudioOutput> output = acquire();

    // No upper bound on the input's latency, so the sink may take its processing time.
    GstElement *source = gst_element_factory_make("appsrc", nullptr);
    const CapsPtr caps(gst_caps_from_string(format));
    g_object_set(source, "caps", caps.get(), "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                 "max-time", guint64(200 * GST_MSECOND), "max-bytes", guint64(0), "leaky-type",
                 GST_APP_LEAKY_TYPE_DOWNSTREAM, "min-latency", gint64(0), "max-latency", gint64(-1), nullptr);
    gst_bin_add(GST_BIN(output->_pipeline), source);
    GstPad *mixerPad = gst_element_request_pad_simple(output->_mixer, "sink_%u");
    const PadPtr sourcePad(gst_element_get_static_pad(source, "src"));
    if (!mixerPad || gst_pad_link(sourcePad.get(), mixerPad) != GST_PAD_LINK_OK) {
        if (mixerPad) {
            gst_element_release_request_pad(output->_mixer, mixerPad);
            gst_object_unref(mixerPad);
        }
        gst_bin_remove(GST_BIN(output->_pipeline), source);
        throw PlatformError(QStringLiteral("The audio output refused a new input"));
    }
    gst_element_sync_state_with_parent(source);
    return std::unique_ptr<Input>(new Input(std::move(output), source, mixerPad));
}

std::unique_ptr<AudioOutput::EchoReference> AudioOutput::addEchoReference()
{
    std::shared_ptr<AudioOutput> output = acquire();
    static int made = 0;
    const QString probeName = QStringLiteral("echo-probe-%1").arg(++made);
    // Leaky: a canceller that stops reading must not hold up what is played.
    const QString description = QStringLiteral("queue leaky=downstream max-size-time=200000000 max-size-buffers=0"
                                               " max-size-bytes=0 ! webrtcechoprobe name=%1"
                                               " ! fakesink sync=false async=false enable-last-sample=false")
                                    .arg(probeName);
    const Parsed parsed = parseBin(description);
    if (!parsed.element)
        throw PlatformError(QStringLiteral("The audio output made no echo reference (%1)").arg(parsed.why()));
    GstElement *branch = parsed.element.get(); // the pipeline keeps it alive once added
    gst_bin_add(GST_BIN(output->_pipeline), branch);
    GstPad *teePad = gst_element_request_pad_simple(output->_tee, "src_%u");
    const PadPtr branchPad(gst_element_get_static_pad(branch, "sink"));
    if (!teePad || gst_pad_link(teePad, branchPad.get()) != GST_PAD_LINK_OK) {
        if (teePad) {
            gst_element_release_request_pad(output->_tee, teePad);
            gst_object_unref(teePad);
        }
        gst_bin_remove(GST_BIN(output->_pipeline), branch);
        throw PlatformError(QStringLiteral("The audio output refused an echo reference"));
    }
    gst_element_sync_state_with_parent(branch);
    return std::unique_ptr<EchoReference>(new EchoReference(std::move(output), branch, teePad, probeName));
}

int AudioOutput::inputCount()
{
    const std::shared_ptr<AudioOutput> output = running.lock();
    if (!output)
        return 0;
    GST_OBJECT_LOCK(output->_mixer);
    const int count = int(output->_mixer->numsinkpads);
    GST_OBJECT_UNLOCK(output->_mixer);
    return count;
}

GstElement *AudioOutput::pipeline()
{
    const std::shared_ptr<AudioOutput> output = running.lock();
    return output ? output->_pipeline : nullptr;
}

AudioOutput::Input::Input(std::shared_ptr<AudioOutput> output, GstElement *source, GstPad *mixerPad)
    : _output(std::move(output)), _source(source), _mixerPad(mixerPad)
{
}

AudioOutput::Input::~Input()
{
    // Owned by the pipeline until removed: keep it for whoever still pushes into it.
    gst_object_ref(_source);
    // Releasing the mixer's pad first wakes a push waiting inside the mixer, which
    // would otherwise hold the source's streaming thread (and stopping it) forever.
    const PadPtr sourcePad(gst_element_get_static_pad(_source, "src"));
    gst_pad_unlink(sourcePad.get(), _mixerPad);
    gst_element_release_request_pad(_output->_mixer, _mixerPad);
    gst_object_unref(_mixerPad);
    gst_element_set_state(_source, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(_output->_pipeline), _source);
    gst_object_unref(_source);
}

AudioOutput::EchoReference::EchoReference(std::shared_ptr<AudioOutput> output, GstElement *branch, GstPad *teePad,
                                          QString probeName)
    : _output(std::move(output)), _branch(branch), _teePad(teePad), _probeName(std::move(probeName))
{
}

AudioOutput::EchoReference::~EchoReference()
{
    const PadPtr branchPad(gst_element_get_static_pad(_branch, "sink"));
    gst_pad_unlink(_teePad, branchPad.get());
    gst_element_release_request_pad(_output->_tee, _teePad);
    gst_object_unref(_teePad);
    gst_element_set_state(_branch, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(_output->_pipeline), _branch);
}

void AudioOutput::build()
{
    const RuntimeReport &runtime = initialize();
    if (!runtime.ok())
        throw PlatformError(runtime.problem);
    const RuntimeReport elements = checkElements({{"audiomixer", "gstreamer1.0-plugins-base"},
                                                  {"appsrc", "gstreamer1.0-plugins-base"},
                                                  {"webrtcechoprobe", "gstreamer1.0-plugins-bad"},
                                                  {"fakesink", "libgstreamer1.0-0"}});
    if (!elements.ok())
        throw PlatformError(elements.problem);

    _pipeline = gst_pipeline_new("audio-output");
    gst_object_ref_sink(_pipeline);
    _mixer = gst_element_factory_make("audiomixer", "mixer");
    g_object_set(_mixer, "ignore-inactive-pads", TRUE, "latency", mixerLatencyNs, nullptr);
    GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
    const CapsPtr caps(gst_caps_from_string(format));
    g_object_set(filter, "caps", caps.get(), nullptr);
    // Echo references come and go on their own branches; the sink's stays.
    _tee = gst_element_factory_make("tee", "split");
    g_object_set(_tee, "allow-not-linked", TRUE, nullptr);
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *sink = makeChosenSink();
    gst_bin_add_many(GST_BIN(_pipeline), _mixer, filter, _tee, convert, sink, nullptr);
    gst_object_unref(sink); // the pipeline holds it now
    gst_element_link_many(_mixer, filter, _tee, convert, sink, nullptr);

    handleBusMessages(_pipeline, onBusMessage, nullptr, nullptr);
    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw PlatformError(QStringLiteral("The audio output did not start"));
}

void AudioOutput::setSinkDevice(std::shared_ptr<GstDevice> device)
{
    if (device == chosenSinkDevice)
        return; // a swap stops the sound for a moment
    chosenSinkDevice = std::move(device);
    if (const std::shared_ptr<AudioOutput> output = running.lock())
        output->replaceSink();
}

GstDevice *AudioOutput::sinkDevice()
{
    return chosenSinkDevice.get();
}

void AudioOutput::replaceSink()
{
    // Stopped for the swap (READY: no buffer is on its way to the old sink), whatever
    // stands before the sink; the inputs go on pushing once it plays again.
    GstElement *old = gst_bin_get_by_name(GST_BIN(_pipeline), "sink");
    if (!old)
        return;
    const PadPtr oldPad(gst_element_get_static_pad(old, "sink"));
    const PadPtr upstream(gst_pad_get_peer(oldPad.get()));
    gst_element_set_state(_pipeline, GST_STATE_READY);
    gst_pad_unlink(upstream.get(), oldPad.get());
    gst_element_set_state(old, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(_pipeline), old);
    gst_object_unref(old);
    GstElement *sink = makeChosenSink();
    gst_bin_add(GST_BIN(_pipeline), sink);
    gst_object_unref(sink); // the pipeline holds it now
    const PadPtr sinkPad(gst_element_get_static_pad(sink, "sink"));
    if (gst_pad_link(upstream.get(), sinkPad.get()) != GST_PAD_LINK_OK)
        qCWarning(lcMedia) << "the new speaker refused the mix";
    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        qCWarning(lcMedia) << "the audio output did not start again on the new speaker";
}

AudioOutput::~AudioOutput()
{
    if (!_pipeline)
        return;
    stopPipeline(_pipeline);
    gst_object_unref(_pipeline);
}

} // namespace corvane::webrtc
