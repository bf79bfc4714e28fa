// Capture through MediaDevices and CapturedTrack with real pipelines: the fake devices
// (test sources), our own sources for failure cases, and a device provider of the test
// for the device monitor path.

#include "media_fixtures.h"

#include "platform/webrtc/capture_sources.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/replayed_track.h"

#include <gst/video/video.h>

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

// Lets a FakeMedia travel in a QVariant, as the "fake" column of refusedCapturesSayWhy needs. The
// macro has to stand at global scope.
Q_DECLARE_METATYPE(corvane::webrtc::FakeMedia)

namespace corvane {

using namespace webrtc;
using test::json;

namespace {

// Keeps the stream's own order, so comparing with a list such as audio, video also checks which
// track comes first.
QStringList kindsOf(const StreamPtr &stream)
{
    QStringList kinds;
    for (const TrackPtr &track : stream->tracks())
        kinds << track->kind();
    return kinds;
}

// Blocks until the request has settled. When it is refused, the outcome holds no value and its
// failure is the text the tests compare.
test::Outcome<StreamPtr> userMedia(MediaDevices &devices, const QJsonObject &constraints)
{
    return test::runTask(devices.getUserMedia(constraints));
}

// Limited-range black, as the capture delivers I420.
bool isBlackPicture(GstSample *sample)
{
    GstVideoInfo info;
    // A sample whose caps or buffer cannot be read counts as not black, so a broken sample cannot
    // pass for a blanked one.
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return false;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return false;
    bool black = true;
    // I420 has three planes, Y, U and V; another planar layout would need another count here.
    for (guint plane = 0; plane < 3 && black; ++plane) {
        const auto *data = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        // Rows lie a stride apart, which may be more than the width. Just the visible width is
        // compared, because padding bytes may hold anything.
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        const int width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane);
        // 16 is black for limited-range luma, and 128 is the neutral value of both colour planes.
        // A 1280x720 picture thus needs 1280x720 bytes of 16 and twice 640x360 bytes of 128.
        const guint8 expected = plane == 0 ? 16 : 128;
        for (int row = 0; row < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane) && black; ++row) {
            for (int x = 0; x < width; ++x) {
                if (data[row * stride + x] != expected) {
                    black = false;
                    // Leaves the innermost loop alone; the outer two stop because they test
                    // `black` as well, so the frame is still unmapped below.
                    break;
                }
            }
        }
    }
    gst_video_frame_unmap(&frame);
    return black;
}

// A zero byte pattern is silence for signed integer and floating-point samples alike, so the
// sample format need not be known. An empty buffer counts as silent, since std::all_of holds for
// an empty range.
bool isSilence(GstSample *sample)
{
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return false;
    const bool silent = std::all_of(map.data, map.data + map.size, [](guint8 byte) { return byte == 0; });
    gst_buffer_unmap(buffer, &map);
    return silent;
}

// The state once a change under way has finished (the first buffer may flow before
// the whole pipeline has committed to PLAYING).
GstState stateOf(GstElement *pipeline)
{
    // The wait for a pending state change is limited to five seconds, so a pipeline that hangs
    // shows up as a wrong state in the caller's comparison and not as a stuck test.
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, 5 * GST_SECOND);
    return state;
}

// A device provider of our own, so that the device monitor path (hot-plug messages,
// device ids, caps choice, elements made by a device) runs without a camera.
struct TestCamera {
    // GObject requires the parent instance as the first member: a pointer to the camera is also
    // used as a pointer to its GstDevice.
    GstDevice parent;
};
struct TestCameraClass {
    // The same rule holds for class structures: GST_DEVICE_CLASS() views the start of this one as
    // the parent's class.
    GstDeviceClass parent_class;
};
struct TestProvider {
    GstDeviceProvider parent;
};
struct TestProviderClass {
    GstDeviceProviderClass parent_class;
};

GType testCameraType();
GType testProviderType();

// Called by GStreamer when someone asks the device for its element. The live setting makes the
// test source deliver pictures at the pace of the clock, as a camera does, and not as fast as they
// can be drawn.
GstElement *createTestCameraElement(GstDevice *, const gchar *name)
{
    GstElement *source = gst_element_factory_make("videotestsrc", name);
    g_object_set(source, "is-live", TRUE, nullptr);
    return source;
}

// Registers the type at the first call and returns the stored id afterwards. GObject type names
// are unique in a process, so a second registration under the same name would fail.
GType testCameraType()
{
    static GType type = 0;
    if (!type) {
        GTypeInfo info{};
        info.class_size = sizeof(TestCameraClass);
        // Overrides the one method a capture needs from the device; the rest is inherited from
        // GstDevice.
        info.class_init = [](gpointer klass, gpointer) {
            GST_DEVICE_CLASS(klass)->create_element = createTestCameraElement;
        };
        info.instance_size = sizeof(TestCamera);
        type = g_type_register_static(GST_TYPE_DEVICE, "CorvaneTestCamera", &info, GTypeFlags(0));
    }
    return type;
}

// Registered once, like testCameraType().
GType testProviderType()
{
    static GType type = 0;
    if (!type) {
        GTypeInfo info{};
        info.class_size = sizeof(TestProviderClass);
        info.class_init = [](gpointer klass, gpointer) {
            auto *provider = GST_DEVICE_PROVIDER_CLASS(klass);
            // Starting succeeds without looking for hardware. Cameras appear when a test calls
            // gst_device_provider_device_add(), which puts plugging in and out under the test's
            // control.
            provider->start = [](GstDeviceProvider *) -> gboolean { return TRUE; };
            provider->stop = [](GstDeviceProvider *) {};
            // The "Video/Source" class matters beyond description: a device monitor selects
            // providers by such classes when it filters for cameras.
            gst_device_provider_class_set_static_metadata(provider, "Corvane test cameras", "Video/Source",
                                                          "Cameras a test plugs in", "Corvane");
        };
        info.instance_size = sizeof(TestProvider);
        type = g_type_register_static(GST_TYPE_DEVICE_PROVIDER, "CorvaneTestProvider", &info, GTypeFlags(0));
    }
    return type;
}

// Gives a camera with a floating reference, as g_object_new() does for GStreamer objects; the
// provider takes that reference over when the camera is added.
GstDevice *newTestCamera(const char *path)
{
    // Ranges instead of one fixed size, so that a size and a rate must be chosen. 1280x720 at 30
    // frames a second lies inside them, and monitoredDevicesComeAndGo expects exactly that.
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=I420,width=[160,1920],height=[120,1080],framerate=[5/1,60/1]");
    // The path given here is what MediaDevices later reports as the deviceId.
    GstStructure *properties = gst_structure_new("properties", "device.path", G_TYPE_STRING, path, nullptr);
    auto *device = GST_DEVICE(g_object_new(testCameraType(), "display-name", "Test camera", "device-class", "Video/Source",
                                           "caps", caps, "properties", properties, nullptr));
    // The device holds its own reference to the caps and its own copy of the properties, so the
    // local ones are released.
    gst_caps_unref(caps);
    gst_structure_free(properties);
    return device;
}

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name, which runs once per
// row. The tests build their own MediaDevices or tracks, so a row does not depend on what an
// earlier one left behind; what they share is the GStreamer runtime that initTestCase() starts.
class TestMediaCapture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void userMediaGivesTheTracksAsked_data();
    void userMediaGivesTheTracksAsked();
    void refusedCapturesSayWhy_data();
    void refusedCapturesSayWhy();
    void sourceFailuresAreNamed_data();
    void sourceFailuresAreNamed();
    void gstreamerErrorsGetWebNames_data();
    void gstreamerErrorsGetWebNames();
    void disabledTrackBlanksWithoutNewCaps_data();
    void disabledTrackBlanksWithoutNewCaps();
    void stopReleasesThePipeline();
    void aSourceThatGoesAwayEndsTheTrack_data();
    void aSourceThatGoesAwayEndsTheTrack();
    void sendBranchFeedsSubscribers();
    void replayedCameraSendsItsLoop();
    void replayFailuresAreNamed_data();
    void replayFailuresAreNamed();
    void stopWhileStartingEndsTheStart_data();
    void stopWhileStartingEndsTheStart();
    void displayMediaGivesOneScreenTrack();
    void cameraFormatChoice_data();
    void cameraFormatChoice();
    void monitoredDevicesComeAndGo();
};

// Runs before the other slots. If it fails, Qt Test skips them all, so a missing GStreamer runtime
// shows as one clear failure.
void TestMediaCapture::initTestCase()
{
    QVERIFY2(initialize().ok(), qPrintable(initialize().problem));
}

void TestMediaCapture::userMediaGivesTheTracksAsked_data()
{
    QTest::addColumn<QByteArray>("constraints");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QSize>("pictureSize");
    const QStringList both{QStringLiteral("audio"), QStringLiteral("video")};
    const QStringList video{QStringLiteral("video")};
    const QSize hd(1280, 720);
    QTest::newRow("what the service asks") << QByteArray(R"({"audio": true, "video": {"facingMode": "user"}})") << both << hd;
    // The size is a filler in this row: without a video track nothing compares it.
    QTest::newRow("audio only") << QByteArray(R"({"audio": true, "video": false})") << QStringList{QStringLiteral("audio")}
                                << hd;
    // A kind that is absent from the constraints is treated like one set to false.
    QTest::newRow("video only, audio missing") << QByteArray(R"({"video": true})") << video << hd;
    QTest::newRow("exact user facing") << QByteArray(R"({"video": {"facingMode": {"exact": "user"}}})") << video << hd;
    // Without "exact" the facing is a mere wish, so the fake camera still serves it;
    // refusedCapturesSayWhy has the same facing asked exactly, which fails. The empty audio object
    // counts as a request for audio.
    QTest::newRow("ideal environment facing") << QByteArray(R"({"audio": {}, "video": {"facingMode": "environment"}})")
                                              << both << hd;
    // Covers both spellings of a device id: the microphone's under "exact", the camera's as a
    // plain string.
    QTest::newRow("fake ids asked exactly")
        << QByteArray(R"({"audio": {"deviceId": {"exact": "fake-microphone"}}, "video": {"deviceId": "fake-camera"}})")
        << both << hd;
    // A plain number and an "ideal" one both steer the picture size, here to 640x480.
    QTest::newRow("a size, plain and ideal") << QByteArray(R"({"video": {"width": 640, "height": {"ideal": 480}}})")
                                             << video << QSize(640, 480);
    // A zero width and a height that is no number are passed over, and the default of 1280x720
    // applies.
    QTest::newRow("sizes out of reason") << QByteArray(R"({"video": {"width": 0, "height": "tall"}})") << video << hd;
}

void TestMediaCapture::userMediaGivesTheTracksAsked()
{
    QFETCH(QByteArray, constraints);
    QFETCH(QStringList, kinds);
    QFETCH(QSize, pictureSize);
    // The fake devices give known settings, so the exact ids, sizes and rates below can be
    // compared on a machine without camera or microphone.
    MediaDevices devices(FakeMedia::Working);
    const auto outcome = userMedia(devices, json(constraints.constData()));
    QVERIFY2(outcome.value, qPrintable(outcome.failure));
    const StreamPtr stream = *outcome.value;
    QCOMPARE(kindsOf(stream), kinds);
    QVERIFY(!stream->id().isEmpty());
    for (const TrackPtr &track : stream->tracks()) {
        QVERIFY(track->enabled());
        QVERIFY(!track->isStopped());
        // Read at once, without waiting for a buffer: the settings have to be filled in by the
        // time getUserMedia() completes.
        const QJsonObject settings = track->settings();
        if (track->kind() == QLatin1String("video")) {
            QCOMPARE(settings.value(QLatin1String("width")).toInt(), pictureSize.width());
            QCOMPARE(settings.value(QLatin1String("height")).toInt(), pictureSize.height());
            QCOMPARE(settings.value(QLatin1String("frameRate")).toDouble(), 30.0);
            QCOMPARE(settings.value(QLatin1String("deviceId")).toString(), QStringLiteral("fake-camera"));
        } else {
            QCOMPARE(settings.value(QLatin1String("sampleRate")).toInt(), 48000);
            QCOMPARE(settings.value(QLatin1String("channelCount")).toInt(), 1);
            QCOMPARE(settings.value(QLatin1String("deviceId")).toString(), QStringLiteral("fake-microphone"));
            QVERIFY(settings.value(QLatin1String("echoCancellation")).toBool());
        }
    }
}

void TestMediaCapture::refusedCapturesSayWhy_data()
{
    QTest::addColumn<FakeMedia>("fake");
    QTest::addColumn<bool>("display");
    QTest::addColumn<QByteArray>("constraints");
    QTest::addColumn<QString>("failure");
    const QByteArray service = R"({"audio": true, "video": {"facingMode": "user"}})";
    QTest::newRow("no camera") << FakeMedia::NotFound << false << service
                               << "Unable to getUserMedia: NotFoundError: Requested device not found";
    QTest::newRow("refused camera") << FakeMedia::Denied << false << service
                                    << "Unable to getUserMedia: NotAllowedError: Permission denied";
    QTest::newRow("no screen") << FakeMedia::NotFound << true << QByteArray(R"({"audio": false, "video": true})")
                               << "Unable to getDisplayMedia: NotFoundError: Requested device not found";
    QTest::newRow("refused screen") << FakeMedia::Denied << true << QByteArray(R"({"audio": false, "video": true})")
                                    << "Unable to getDisplayMedia: NotAllowedError: Permission denied";
    // Null asks for nothing, just as false does, so no kind is left and the request fails before
    // any device matters.
    QTest::newRow("nothing asked") << FakeMedia::Working << false << QByteArray(R"({"audio": false, "video": null})")
                                   << "Unable to getUserMedia: TypeError: At least one of audio and video must be requested";
    // A screen capture needs video; audio alone is refused even though the fake devices work.
    QTest::newRow("screen without video") << FakeMedia::Working << true << QByteArray(R"({"audio": true})")
                                          << "Unable to getDisplayMedia: TypeError: video must be requested";
    // The fake camera faces the user, so an exact demand for the other side cannot be met. The
    // text names the constraint at fault.
    QTest::newRow("camera facing away") << FakeMedia::Working << false
                                        << QByteArray(R"({"video": {"facingMode": {"exact": "environment"}}})")
                                        << "Unable to getUserMedia: OverconstrainedError: Constraints could not be "
                                           "satisfied (facingMode)";
    // As with the facing, an exact id that matches no device names its constraint and does not
    // fall back to another microphone.
    QTest::newRow("unknown microphone") << FakeMedia::Working << false
                                        << QByteArray(R"({"audio": {"deviceId": {"exact": "elsewhere"}}})")
                                        << "Unable to getUserMedia: OverconstrainedError: Constraints could not be "
                                           "satisfied (deviceId)";
}

void TestMediaCapture::refusedCapturesSayWhy()
{
    QFETCH(FakeMedia, fake);
    QFETCH(bool, display);
    QFETCH(QByteArray, constraints);
    QFETCH(QString, failure);
    MediaDevices devices(fake);
    const QJsonObject asked = json(constraints.constData());
    // Both calls return the same task type, so one body serves camera and screen rows.
    const auto outcome = test::runTask(display ? devices.getDisplayMedia(asked) : devices.getUserMedia(asked));
    QVERIFY(!outcome.value);
    // The whole text is compared, including the prefix that names the method called.
    QCOMPARE(outcome.failure, failure);
}

void TestMediaCapture::sourceFailuresAreNamed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("sourceCaps");
    QTest::addColumn<QString>("failure");
    // The device node does not exist, so the source fails while opening.
    QTest::newRow("camera node missing") << "video" << "v4l2src device=/dev/corvane-no-such-camera" << ""
                                         << "NotFoundError: Requested device not found";
    // No socket exists at this path, so the sound source cannot connect, whether or not the
    // machine runs a sound server.
    QTest::newRow("no sound server") << "audio" << "pulsesrc server=/nonexistent/corvane-sound-server" << ""
                                     << "NotReadableError: Could not start audio source";
    // The test source can produce this Bayer format itself, so the failure comes from negotiation
    // behind it and not from the source.
    QTest::newRow("caps nobody converts") << "video" << "videotestsrc is-live=true" << "video/x-bayer,format=bggr"
                                          << "OverconstrainedError: Constraints could not be satisfied";
    // With no buffers to give, the source ends its stream straight away. The start has to report
    // that and not wait out its time limit for a first buffer.
    QTest::newRow("ends before a buffer") << "audio" << "audiotestsrc is-live=true num-buffers=0" << ""
                                          << "NotReadableError: The source ended";
    // No such element exists, so the pipeline cannot even be built from the description.
    QTest::newRow("unknown element") << "video" << "corvanenosuchsrc" << ""
                                     << "NotReadableError: Could not start video source";
}

void TestMediaCapture::sourceFailuresAreNamed()
{
    QFETCH(QString, kind);
    QFETCH(QString, description);
    QFETCH(QString, sourceCaps);
    QFETCH(QString, failure);
    CaptureSource source;
    source.kind = kind;
    source.description = description;
    source.sourceCaps = sourceCaps;
    QString text;
    const auto track = test::startTrack(source, &text);
    QVERIFY(!track);
    // Just the beginning is compared, because a failure may carry further detail after the web
    // name and its fixed text.
    QVERIFY2(text.startsWith(failure), qPrintable(text));
}

// The failures no source of a test can cause here (the tests run as root, with no
// camera to hold busy), as the elements report them.
void TestMediaCapture::gstreamerErrorsGetWebNames_data()
{
    QTest::addColumn<int>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("debug");
    QTest::addColumn<QString>("text");
    // The values index the quarks array in gstreamerErrorsGetWebNames(), so both must keep the
    // same order. Quarks are numbers handed out at run time, so the rows carry an index instead.
    enum Domain { Resource, Stream, Core };
    // The code says no more than that opening failed; the refusal is found in the debug text
    // alone.
    QTest::newRow("v4l2 node without access")
        << int(Resource) << int(GST_RESOURCE_ERROR_OPEN_READ_WRITE) << "Could not open device '/dev/video0' for reading and writing."
        << "v4l2_calls.c(637): gst_v4l2_open (): system error: Permission denied"
        << "NotAllowedError: Permission denied";
    // Here the code is enough: the debug text is empty.
    QTest::newRow("portal refused") << int(Resource) << int(GST_RESOURCE_ERROR_NOT_AUTHORIZED) << "not authorized" << ""
                                    << "NotAllowedError: Permission denied";
    QTest::newRow("camera held by another program")
        << int(Resource) << int(GST_RESOURCE_ERROR_BUSY) << "Device '/dev/video0' is busy" << ""
        << "NotReadableError: Device in use";
    // The opposite of the row before: a general open error whose debug text is the sole sign that
    // the device is in use.
    QTest::newRow("busy said only in text")
        << int(Resource) << int(GST_RESOURCE_ERROR_OPEN_READ) << "Could not open device."
        << "system error: Device or resource busy" << "NotReadableError: Device in use";
    // The code is the general stream failure, and just the not-negotiated reason in the debug text
    // sets it apart from the last row, which has the same code and message.
    QTest::newRow("negotiation failed while streaming")
        << int(Stream) << int(GST_STREAM_ERROR_FAILED) << "Internal data stream error."
        << "streaming stopped, reason not-negotiated (-4)" << "OverconstrainedError: Constraints could not be satisfied";
    QTest::newRow("negotiation error") << int(Core) << int(GST_CORE_ERROR_NEGOTIATION) << "no caps" << ""
                                       << "OverconstrainedError: Constraints could not be satisfied";
    // No rule fits, so the result is the general failure for the kind, with GStreamer's message
    // added in brackets.
    QTest::newRow("anything else keeps its text")
        << int(Stream) << int(GST_STREAM_ERROR_FAILED) << "Internal data stream error."
        << "streaming stopped, reason error (-5)" << "NotReadableError: Could not start video source (Internal data stream error.)";
}

void TestMediaCapture::gstreamerErrorsGetWebNames()
{
    QFETCH(int, domain);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, debug);
    QFETCH(QString, text);
    const GQuark quarks[] = {GST_RESOURCE_ERROR, GST_STREAM_ERROR, GST_CORE_ERROR};
    // The literal variant takes the message as it stands, so a percent sign in it would not be
    // read as a format.
    GError *error = g_error_new_literal(quarks[domain], code, message.toUtf8().constData());
    QCOMPARE(captureErrorText(QStringLiteral("video"), error, debug), text);
    g_error_free(error);
}

void TestMediaCapture::disabledTrackBlanksWithoutNewCaps_data()
{
    QTest::addColumn<QByteArray>("constraints");
    QTest::newRow("video gives black") << QByteArray(R"({"video": true})");
    QTest::newRow("audio gives silence") << QByteArray(R"({"audio": true})");
}

// Watches both branches with a test for blank samples, switches the track off and demands that all
// later samples are blank, then switches it on and waits for content again. A probe on the preview
// sink counts caps events throughout, since blanking must not make the sinks negotiate anew.
void TestMediaCapture::disabledTrackBlanksWithoutNewCaps()
{
    QFETCH(QByteArray, constraints);
    MediaDevices devices(FakeMedia::Working);
    const auto outcome = userMedia(devices, json(constraints.constData()));
    QVERIFY2(outcome.value, qPrintable(outcome.failure));
    // pipeline() belongs to CapturedTrack, hence the cast. An empty track list gives a null
    // pointer, which passes through the cast and is caught by the next check.
    const auto track = std::dynamic_pointer_cast<CapturedTrack>((*outcome.value)->tracks().value(0));
    QVERIFY(track);
    const bool video = track->kind() == QLatin1String("video");
    const test::SampleWatch::Test blank = video ? test::SampleWatch::Test(isBlackPicture)
                                                : test::SampleWatch::Test(isSilence);

    // Both branches must blank: the preview shows it, the send branch transmits it.
    test::SampleWatch preview(track->previewSamples(), blank);
    test::SampleWatch send(track->sendSamples(), blank);
    // The ticks sound once a second; the colour bars are on every picture.
    QTRY_VERIFY_WITH_TIMEOUT(preview.total() - preview.passed() > 0, 3000);
    // Holds a sample from before the switch, so its caps can be compared with those of a blank one
    // later.
    const test::SamplePtr before = preview.last();

    // Atomic because the probe raises it on the streaming thread while the test reads it here.
    std::atomic<int> capsEvents{0};
    GstElement *previewSink = gst_bin_get_by_name(GST_BIN(track->pipeline()), "preview");
    GstPad *sinkPad = gst_element_get_static_pad(previewSink, "sink");
    // Buffers have already reached this pad, so the caps event of the start has gone by; what the
    // probe counts are caps sent afterwards.
    const gulong probe = gst_pad_add_probe(
        sinkPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer counter) {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS)
                ++*static_cast<std::atomic<int> *>(counter);
            // Lets the event travel on; the probe watches without changing the stream.
            return GST_PAD_PROBE_OK;
        },
        &capsEvents, nullptr);

    QSignalSpy enabledChanged(track.get(), &MediaStreamTrack::enabledChanged);
    track->setEnabled(false);
    // The second call changes nothing and so must not signal again: one change, one signal.
    track->setEnabled(false);
    QCOMPARE(enabledChanged.count(), 1);
    QVERIFY(!track->enabled());
    // Buffers already past the switch may still arrive; from the first blank one on,
    // every one is blank, on both branches.
    QTRY_VERIFY(preview.passed() > 0 && send.passed() > 0);
    // Forgets the samples counted before the switch took hold, so that from here passed and total
    // have to be equal.
    preview.restart();
    send.restart();
    // Ten pictures suffice because each one shows the colour bars. Sound ticks once a second, so a
    // shorter stretch might be silent by chance: 150 buffers of 10 ms are 1.5 seconds, long enough
    // to contain a tick if blanking failed.
    QTRY_VERIFY_WITH_TIMEOUT(preview.total() >= (video ? 10 : 150) && send.total() >= (video ? 10 : 150), 5000);
    QCOMPARE(preview.passed(), preview.total());
    QCOMPARE(send.passed(), send.total());
    // A sender paces by these timestamps: blank buffers keep the originals'.
    QVERIFY(GST_BUFFER_PTS_IS_VALID(gst_sample_get_buffer(send.last().get())));
    // Blank and original samples have equal caps, so a sink can go from one to the other without
    // new negotiation.
    QVERIFY(gst_caps_is_equal(gst_sample_get_caps(before.get()), gst_sample_get_caps(preview.last().get())));
    QCOMPARE(capsEvents.load(), 0);

    track->setEnabled(true);
    // The counts still hold blank samples; starting over makes the next sample that is not blank
    // proof that content is back. For sound that may take until the next tick, hence the three
    // seconds.
    preview.restart();
    QTRY_VERIFY_WITH_TIMEOUT(preview.total() - preview.passed() > 0, 3000);
    QCOMPARE(capsEvents.load(), 0);

    // The probe holds the address of the local counter, so it is removed before the function
    // returns. The pad and the sink were both handed over with a reference to release.
    gst_pad_remove_probe(sinkPad, probe);
    gst_object_unref(sinkPad);
    gst_object_unref(previewSink);
}

// Stops the tracks one by one and checks that each pipeline is closed once stop() completes, then
// captures again from the same MediaDevices.
void TestMediaCapture::stopReleasesThePipeline()
{
    MediaDevices devices(FakeMedia::Working);
    const QJsonObject both = json(R"({"audio": true, "video": true})");
    const auto first = userMedia(devices, both);
    QVERIFY2(first.value, qPrintable(first.failure));
    for (const TrackPtr &track : (*first.value)->tracks()) {
        // The pipeline's state is visible through CapturedTrack alone, not through the general
        // track type.
        const auto captured = std::dynamic_pointer_cast<CapturedTrack>(track);
        // In place before the stop, so an "ended" signal sent by mistake would be counted.
        QSignalSpy ended(track.get(), &MediaStreamTrack::ended);
        // Without this check, a pipeline that had never run would also satisfy the NULL comparison
        // after the stop.
        QCOMPARE(stateOf(captured->pipeline()), GST_STATE_PLAYING);
        QCOMPARE(test::finish(track->stop()), QString());
        // stop() completed only after the state change: nothing is left open.
        QCOMPARE(stateOf(captured->pipeline()), GST_STATE_NULL);
        QVERIFY(track->isStopped());
        // A second stop completes without a failure and has nothing left to do.
        QCOMPARE(test::finish(track->stop()), QString());
        // Whoever stops a track knows: it does not end "by itself".
        QCoreApplication::processEvents();
        QCOMPARE(ended.count(), 0);
    }
    // Disposing of a stream whose tracks have already stopped completes without a failure as well.
    QCOMPARE(test::finish((*first.value)->dispose()), QString());

    const auto second = userMedia(devices, both);
    QVERIFY2(second.value, qPrintable(second.failure));
    const auto video = (*second.value)->videoTracks().value(0);
    test::SampleWatch frames(video->previewSamples());
    // Flowing pictures, not just a granted request, show that the second capture works.
    QTRY_VERIFY(frames.total() > 2);
}

// A device that goes away mid-call reaches the running capture as an error from its
// source (v4l2src and pipewiresrc report a read failure) or as the end of its stream.
void TestMediaCapture::aSourceThatGoesAwayEndsTheTrack_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("unplugged"); // an error from the source; otherwise it just stops
    QTest::newRow("camera unplugged") << "video" << "videotestsrc is-live=true" << true;
    QTest::newRow("microphone unplugged") << "audio" << "audiotestsrc is-live=true" << true;
    // Twenty buffers let the capture start properly before the stream ends; with none at all the
    // start itself fails, as sourceFailuresAreNamed shows.
    QTest::newRow("camera stream ends") << "video" << "videotestsrc is-live=true num-buffers=20" << false;
    QTest::newRow("microphone stream ends") << "audio" << "audiotestsrc is-live=true num-buffers=20" << false;
}

// Starts a track from a source of the test, makes the source fail or run dry, and expects one
// "ended" signal and a closed pipeline, without anyone calling stop().
void TestMediaCapture::aSourceThatGoesAwayEndsTheTrack()
{
    QFETCH(QString, kind);
    QFETCH(QString, description);
    QFETCH(bool, unplugged);
    CaptureSource source;
    source.kind = kind;
    source.description = description;
    QString failure;
    const auto track = test::startTrack(source, &failure);
    QVERIFY2(track, qPrintable(failure));
    // Connected before the error is posted, so the signal that follows is not missed.
    QSignalSpy ended(track.get(), &MediaStreamTrack::ended);

    if (unplugged) {
        // The capture names its source element "source". Posting the message from that element
        // makes it look like the device's own report.
        GstElement *element = gst_bin_get_by_name(GST_BIN(track->pipeline()), "source");
        // Twice, as a failing device often reports more than once: the track ends once.
        for (int report = 0; report < 2; ++report) {
            GError *error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
                                                "Could not read from resource.");
            // The message takes a copy of the error, so the local one is freed, while posting
            // hands over the message itself.
            gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, "device gone"));
            g_error_free(error);
        }
        gst_object_unref(element);
    }
    // Covers both cases: a posted error arrives quickly, while a stream that runs dry must first
    // play its buffers.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    QVERIFY(track->isStopped());
    // The device is closed.
    QCOMPARE(stateOf(track->pipeline()), GST_STATE_NULL);
    // Gives anything still queued, such as the effect of the second error report, a chance to
    // arrive before the count is checked again.
    QCoreApplication::processEvents();
    QCOMPARE(ended.count(), 1);
    // A stop after the end changes nothing.
    QCOMPARE(test::finish(track->stop()), QString());
    QCOMPARE(ended.count(), 1);
}

// Two subscribers share the send branch. Both must receive samples, and one leaving must not
// affect the other.
void TestMediaCapture::sendBranchFeedsSubscribers()
{
    MediaDevices devices(FakeMedia::Working);
    const auto outcome = userMedia(devices, json(R"({"video": true})"));
    QVERIFY2(outcome.value, qPrintable(outcome.failure));
    const TrackPtr track = (*outcome.value)->videoTracks().value(0);
    test::SampleWatch first(track->sendSamples());
    test::SampleWatch second(track->sendSamples());
    QTRY_VERIFY(first.total() > 3 && second.total() > 3);
    // The shared pointer keeps its own reference, so the sample stays valid while further ones
    // arrive.
    const test::SamplePtr sample = first.last();
    GstVideoInfo info;
    QVERIFY(gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())));
    // A subscriber of the send branch can rely on I420 pictures with valid timestamps.
    QCOMPARE(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_FORMAT_I420);
    QVERIFY(GST_BUFFER_PTS_IS_VALID(gst_sample_get_buffer(sample.get())));

    // One subscriber leaving does not disturb the other.
    first.stop();
    const int stopped = first.total();
    const int running = second.total();
    QTRY_VERIFY(second.total() > running + 3);
    // One sample may have been on its way while the subscription ended, so one more is allowed.
    // The second watch has received over three by now, enough for a subscription still alive to
    // exceed that.
    QVERIFY(first.total() <= stopped + 1);
}

// Follows the encoded loop through three phases: playing, disabled and enabled again. Buffer
// addresses tell the pictures apart, so a repeated loop, the black picture and the resumption can
// be recognised without decoding anything.
void TestMediaCapture::replayedCameraSendsItsLoop()
{
    MediaDevices devices(FakeMedia::Replay);
    const auto outcome = userMedia(devices, json(R"({"audio": true, "video": true})"));
    QVERIFY2(outcome.value, qPrintable(outcome.failure));
    const StreamPtr stream = *outcome.value;
    QCOMPARE(kindsOf(stream), (QStringList{QStringLiteral("audio"), QStringLiteral("video")}));
    // An empty encoding means the track sends raw samples: the microphone stays an ordinary
    // capture while the camera sends finished VP8.
    QCOMPARE(stream->audioTracks().value(0)->sendEncoding(), QString());
    const TrackPtr video = stream->videoTracks().value(0);
    QCOMPARE(video->sendEncoding(), QStringLiteral("VP8"));
    // The replayed track has no preview branch, so users of previewSamples() must expect a null
    // pointer.
    QVERIFY(!video->previewSamples());
    const QJsonObject settings = video->settings();
    QCOMPARE(settings.value(QLatin1String("width")).toInt(), 1280);
    QCOMPARE(settings.value(QLatin1String("height")).toInt(), 720);
    QCOMPARE(settings.value(QLatin1String("frameRate")).toDouble(), 30.0);
    QCOMPARE(settings.value(QLatin1String("deviceId")).toString(), QStringLiteral("fake-camera"));

    // What leaves the track, in order: key frame or not, and which buffer.
    struct Log {
        std::mutex mutex;
        // The addresses serve as identities to compare; nothing is read through them once the
        // callback has returned.
        std::vector<std::pair<bool, const GstBuffer *>> sent;
        bool allVp8 = true;
    };
    // Shared with the callback, which runs on another thread and keeps its own hold on the log.
    const auto log = std::make_shared<Log>();
    const SampleFanout::Subscription subscription = video->sendSamples()->subscribe([log](const MediaSample &sample) {
        const GstBuffer *buffer = gst_sample_get_buffer(sample.sample);
        const bool vp8 = gst_structure_has_name(gst_caps_get_structure(gst_sample_get_caps(sample.sample), 0),
                                                "video/x-vp8");
        std::lock_guard lock(log->mutex);
        log->allVp8 = log->allVp8 && vp8;
        // GStreamer marks pictures that depend on earlier ones as delta units, so a buffer without
        // that flag is a key frame.
        log->sent.emplace_back(!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT), buffer);
    });
    const auto take = [&log] {
        std::lock_guard lock(log->mutex);
        // Empties the log and returns what it held under one lock, so no picture is lost or seen
        // twice between two phases.
        return std::exchange(log->sent, {});
    };
    const auto count = [&log] {
        std::lock_guard lock(log->mutex);
        return log->sent.size();
    };

    // More than one turn of the loop: the same pictures again, a key frame every second.
    QTRY_VERIFY_WITH_TIMEOUT(count() >= 100, 10000);
    const auto playing = take();
    QVERIFY(log->allVp8);
    std::vector<size_t> keyFrames;
    for (size_t i = 0; i < playing.size(); ++i) {
        if (playing[i].first)
            keyFrames.push_back(i);
    }
    // With key frames at most 30 apart, 100 pictures hold at least three, even if the first is at
    // index 29: 29, 59 and 89.
    QVERIFY(keyFrames.size() >= 3);
    // At 30 pictures a second, a distance of 30 is one second.
    for (size_t i = 1; i < keyFrames.size(); ++i)
        QVERIFY2(keyFrames[i] - keyFrames[i - 1] <= 30, qPrintable(QString::number(keyFrames[i] - keyFrames[i - 1])));
    // Looks for the first buffer's return, starting behind it so that it does not find itself. The
    // distance between the two is the length of the loop.
    const auto turn = std::find(playing.begin() + 1, playing.end(), playing.front());
    QVERIFY(turn != playing.end());
    // Compares the log with itself, moved by one loop length. With 100 pictures and a loop of 60,
    // entries 0 to 39 must equal entries 60 to 99.
    QVERIFY(std::equal(playing.begin(), playing.end() - (turn - playing.begin()), turn));

    // Disabled: one black key frame a second, none of the loop's pictures. The
    // microphone's 10 ms buffers tell the seconds.
    video->setEnabled(false);
    // Throws away the pictures sent before the switch, so the next take() describes the disabled
    // phase.
    take();
    const test::SampleWatch microphone(stream->audioTracks().value(0)->previewSamples());
    // 250 buffers of 10 ms are 2.5 seconds. At one picture a second that gives two or three, and
    // the limit of four below leaves room for one more, where a running loop would have sent about
    // 75.
    QTRY_VERIFY_WITH_TIMEOUT(microphone.total() >= 250, 30000);
    const auto dark = take();
    QVERIFY2(!dark.empty() && dark.size() <= 4, qPrintable(QString::number(dark.size())));
    // Each picture must be a key frame, because a receiver may join at any of them. They are all
    // one and the same buffer, and it is not part of the loop.
    for (const auto &[keyFrame, buffer] : dark) {
        QVERIFY(keyFrame);
        QCOMPARE(buffer, dark.front().second);
        QVERIFY(std::none_of(playing.begin(), playing.end(), [buffer](const auto &p) { return p.second == buffer; }));
    }

    // Back on: receivers decoded black meanwhile, so the loop resumes at a key frame.
    video->setEnabled(true);
    QTRY_VERIFY(count() >= 1);
    // Any other first picture would refer to one the receiver no longer has, as its last decoded
    // picture is black.
    QVERIFY(take().front().first);
}

void TestMediaCapture::replayFailuresAreNamed_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expected");
    // The text after the prefix comes from GStreamer, so the row pins down no more than the web
    // name.
    QTest::newRow("missing element") << QStringLiteral("nosuchsource") << QStringLiteral("NotReadableError: ");
    // The source ends before the loop has a single picture; the start must fail and not leave a
    // track with nothing to send.
    QTest::newRow("source without pictures") << QStringLiteral("videotestsrc num-buffers=0")
                                             << QStringLiteral("NotReadableError: The video source gave no pictures");
}

void TestMediaCapture::replayFailuresAreNamed()
{
    QFETCH(QString, description);
    QFETCH(QString, expected);
    // Takes over all the settings of the real fake camera and changes the description alone, so
    // the failure can be put down to that.
    CaptureSource source = fakeReplayedCamera();
    source.description = description;
    QString failure;
    QVERIFY(!test::startTrack<ReplayedVideoTrack>(source, &failure));
    QVERIFY2(failure.startsWith(expected), qPrintable(failure));
}

void TestMediaCapture::stopWhileStartingEndsTheStart_data()
{
    QTest::addColumn<bool>("replayed");
    QTest::newRow("captured camera") << false;
    QTest::newRow("replayed camera, still encoding") << true;
}

void TestMediaCapture::stopWhileStartingEndsTheStart()
{
    QFETCH(bool, replayed);
    // One of the two pointers is set and the other null, according to the row. start() is called
    // through the concrete class, and `track` gives the common view for stopping.
    const std::shared_ptr<CapturedTrack> captured = replayed ? nullptr : CapturedTrack::create(fakeCamera());
    const std::shared_ptr<ReplayedVideoTrack> replaying =
        replayed ? ReplayedVideoTrack::create(fakeReplayedCamera()) : nullptr;
    const TrackPtr track = replayed ? TrackPtr(replaying) : TrackPtr(captured);
    // A start left to run to its own limit would outlast the test's wait for it.
    const std::chrono::minutes startLimit{10};
    auto body = [&]() -> QCoro::Task<bool> {
        // A QCoro task begins to run when it is called, so start() is already under way when
        // stop() is called in the next line.
        QCoro::Task<> starting = replayed ? replaying->start(startLimit) : captured->start(startLimit);
        QCoro::Task<> stopping = track->stop();
        co_await std::move(stopping);
        // Awaited last, so that the stop completes first and the exception of the interrupted
        // start becomes the outcome's failure.
        co_await std::move(starting);
        co_return true;
    };
    const auto outcome = test::runTask(body());
    QVERIFY(!outcome.timedOut);
    // An interrupted start must fail under this name; a start that succeeded would leave the
    // failure empty and not match.
    QVERIFY2(outcome.failure.startsWith(QLatin1String("AbortError")), qPrintable(outcome.failure));
    QVERIFY(track->isStopped());
}

// The counterpart of userMediaGivesTheTracksAsked for screens: one video track, marked as a whole
// monitor, with pictures flowing on its preview.
void TestMediaCapture::displayMediaGivesOneScreenTrack()
{
    MediaDevices devices(FakeMedia::Working);
    const auto outcome = test::runTask(devices.getDisplayMedia(json(R"({"audio": false, "video": true})")));
    QVERIFY2(outcome.value, qPrintable(outcome.failure));
    QCOMPARE(kindsOf(*outcome.value), QStringList{QStringLiteral("video")});
    const QJsonObject settings = (*outcome.value)->videoTracks().value(0)->settings();
    QCOMPARE(settings.value(QLatin1String("displaySurface")).toString(), QStringLiteral("monitor"));
    QCOMPARE(settings.value(QLatin1String("width")).toInt(), 1280);
    test::SampleWatch frames((*outcome.value)->videoTracks().value(0)->previewSamples());
    QTRY_VERIFY(frames.total() > 2);
}

void TestMediaCapture::cameraFormatChoice_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("fps");
    const QSize hd(1280, 720);
    // The 720p entry comes last and is neither the smallest nor the largest, so picking by
    // position or by size alone would choose wrongly.
    const QString threeSizes = "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1;"
                               "video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1;"
                               "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1";
    // Raw pictures at 10 a second lose to compressed ones at 30: the rate outweighs the simpler
    // format.
    QTest::newRow("smooth MJPEG over slow raw")
        << "video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1;"
           "image/jpeg,width=1280,height=720,framerate=30/1"
        << hd << "image/jpeg" << 1280 << 30;
    // MJPEG is listed first, so raw winning shows a preference and not the order of the offer.
    QTest::newRow("raw over MJPEG when equal")
        << "image/jpeg,width=1280,height=720,framerate=30/1;"
           "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1"
        << hd << "video/x-raw" << 1280 << 30;
    QTest::newRow("nearest size") << threeSizes << hd << "video/x-raw" << 1280 << 30;
    QTest::newRow("nearest to a smaller size asked") << threeSizes << QSize(640, 480) << "video/x-raw" << 640 << 30;
    // 1280, 720 and 30/1 all lie within the ranges offered, so the choice lands on them exactly.
    QTest::newRow("ranges fixed at 720p30")
        << "video/x-raw,format=NV12,width=[160,4096],height=[120,2160],framerate=[5/1,60/1]" << hd << "video/x-raw"
        << 1280 << 30;
    QTest::newRow("ranges fixed at the size asked")
        << "video/x-raw,format=NV12,width=[160,4096],height=[120,2160],framerate=[5/1,60/1]" << QSize(640, 480)
        << "video/x-raw" << 640 << 30;
    // The target rate is taken from the middle of the list, neither the first nor the highest.
    QTest::newRow("frame rate lists") << "video/x-raw,format=YUY2,width=1280,height=720,framerate={ 60/1, 30/1, 15/1 }"
                                      << hd << "video/x-raw" << 1280 << 30;
    // An empty name stands for no usable format; width and rate are then not compared. The size
    // and rate would fit, so it is the memory type that rules this offer out.
    QTest::newRow("only GPU memory") << "video/x-raw(memory:DMABuf),format=NV12,width=1280,height=720,framerate=30/1"
                                     << hd << "" << 0 << 0;
    QTest::newRow("unusable encodings") << "video/x-h264,width=1280,height=720,framerate=30/1" << hd << "" << 0 << 0;
}

void TestMediaCapture::cameraFormatChoice()
{
    QFETCH(QString, offered);
    QFETCH(QSize, target);
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, fps);
    GstCaps *caps = gst_caps_from_string(offered.toUtf8().constData());
    QVERIFY(caps);
    const CameraFormat chosen = chooseCameraFormat(caps, target);
    // The choice holds its caps as text, so the offered caps can be released before it is
    // examined.
    gst_caps_unref(caps);
    if (name.isEmpty()) {
        QVERIFY2(chosen.caps.isEmpty(), qPrintable(chosen.caps));
        return;
    }
    GstCaps *result = gst_caps_from_string(chosen.caps.toUtf8().constData());
    // Fixed caps have no range or list left, so the camera cannot settle on something else. A text
    // that does not parse gives null and fails here before the structure is read.
    QVERIFY2(result && gst_caps_is_fixed(result), qPrintable(chosen.caps));
    const GstStructure *structure = gst_caps_get_structure(result, 0);
    int actualWidth = 0;
    int num = 0;
    // With a denominator of 1, a missing frame rate compares as 0 instead of dividing by zero.
    int den = 1;
    gst_structure_get_int(structure, "width", &actualWidth);
    gst_structure_get_fraction(structure, "framerate", &num, &den);
    QCOMPARE(QString::fromUtf8(gst_structure_get_name(structure)), name);
    QCOMPARE(chosen.jpeg, name == QLatin1String("image/jpeg"));
    QCOMPARE(actualWidth, width);
    QCOMPARE(num / den, fps);
    // The structure above belongs to these caps, so they are released after its last use.
    gst_caps_unref(result);
}

// Registers the provider, lets a camera appear, captures from it and takes it away again. The
// order matters: the provider has to be registered before MediaDevices is created, so that its
// device monitor can find it.
void TestMediaCapture::monitoredDevicesComeAndGo()
{
    // Static, so the plugin is registered once per process even if the test runs again.
    static const bool registered = gst_plugin_register_static(
        GST_VERSION_MAJOR, GST_VERSION_MINOR, "corvanetest", "Cameras of the tests",
        [](GstPlugin *plugin) -> gboolean {
            return gst_device_provider_register(plugin, "corvanetestprovider", GST_RANK_PRIMARY, testProviderType());
        },
        "1.0", "LGPL", "corvane", "corvane", "https://invalid.example");
    QVERIFY(registered);
    // GStreamer keeps one provider per factory, so this is the same object the device monitor
    // listens to, and a camera added here is seen there.
    GstDeviceProvider *provider = gst_device_provider_factory_get_by_name("corvanetestprovider");
    QVERIFY(provider);

    // With the fakes off, the list of devices comes from the real device monitor.
    MediaDevices devices(FakeMedia::Off);
    // Asks for the list afresh at each call and compares id, kind and label together, so other
    // cameras on the machine do not disturb the result.
    const auto hasTestCamera = [&devices] {
        const QList<DeviceInfo> listed = devices.devices();
        return std::any_of(listed.cbegin(), listed.cend(), [](const DeviceInfo &device) {
            return device.deviceId == QLatin1String("/dev/corvane-test-camera") && device.kind == QLatin1String("videoinput")
                   && device.label == QLatin1String("Test camera");
        });
    };
    QVERIFY(!hasTestCamera());
    QSignalSpy changed(&devices, &MediaDevices::devicesChanged);

    GstDevice *camera = newTestCamera("/dev/corvane-test-camera");
    // The provider takes over the first reference and drops it on removal; this second one keeps
    // the camera valid until the end of the test.
    gst_object_ref(camera);
    gst_device_provider_device_add(provider, camera);
    // The news travels as a message and needs the event loop, so the test waits for it instead of
    // checking right after the call.
    QTRY_VERIFY(changed.count() > 0);
    QVERIFY(hasTestCamera());

    // The monitor's device gives the element, and its caps choice the size.
    const auto outcome = userMedia(devices, json(R"({"video": {"deviceId": {"exact": "/dev/corvane-test-camera"}}})"));
    QVERIFY2(outcome.value, qPrintable(outcome.failure));
    const QJsonObject settings = (*outcome.value)->videoTracks().value(0)->settings();
    QCOMPARE(settings.value(QLatin1String("deviceId")).toString(), QStringLiteral("/dev/corvane-test-camera"));
    QCOMPARE(settings.value(QLatin1String("width")).toInt(), 1280);
    QCOMPARE(settings.value(QLatin1String("frameRate")).toDouble(), 30.0);

    // Starts the count over, so the wait below is for a change that follows the removal.
    changed.clear();
    gst_device_provider_device_remove(provider, camera);
    QTRY_VERIFY(changed.count() > 0);
    QVERIFY(!hasTestCamera());
    gst_object_unref(camera);
    gst_object_unref(provider);
}

} // namespace corvane

// Creates a QCoreApplication without a GUI: the tests get the event loop they wait on and need no
// display.
QTEST_GUILESS_MAIN(corvane::TestMediaCapture)
#include "test_media_capture.moc"
