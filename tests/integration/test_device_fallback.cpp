// Devices coming and going under a running meeting, as the device monitor reports
// them: a device provider of the test's own stands in for plugged and unplugged
// hardware (its cameras are test patterns, its microphones tones).
#include "platform/webrtc/media_devices.h"
#include "services/mediasoup_service.h"
#include "support/run_task.h"
#include "support/signal_server.h"

#include <gst/gst.h>

#include <QTest>

namespace corvane {
namespace {

// A device of the test provider: the element its class asks for, named by its id.
struct TestDevice {
    GstDevice parent;
};
struct TestDeviceClass {
    GstDeviceClass parent;
};

GType testDeviceType();

GstElement *createTestElement(GstDevice *device, const gchar *name)
{
    const gchar *deviceClass = gst_device_get_device_class(device);
    GstElement *element = nullptr;
    if (g_str_has_prefix(deviceClass, "Video/Source"))
        element = gst_element_factory_make("videotestsrc", name);
    else if (g_str_has_prefix(deviceClass, "Audio/Source"))
        element = gst_element_factory_make("audiotestsrc", name);
    if (element)
        g_object_set(element, "is-live", TRUE, nullptr);
    return element;
}

void testDeviceClassInit(gpointer klass, gpointer)
{
    GST_DEVICE_CLASS(klass)->create_element = createTestElement;
}

GType testDeviceType()
{
    static const GType type = g_type_register_static_simple(
        GST_TYPE_DEVICE, "CorvaneTestDevice", sizeof(TestDeviceClass), testDeviceClassInit, sizeof(TestDevice),
        nullptr, GTypeFlags(0));
    return type;
}

struct TestProvider {
    GstDeviceProvider parent;
};
struct TestProviderClass {
    GstDeviceProviderClass parent;
};

// Devices are added and removed by the test itself; starting has nothing to look for.
gboolean startTestProvider(GstDeviceProvider *)
{
    return TRUE;
}

void testProviderClassInit(gpointer klass, gpointer)
{
    GST_DEVICE_PROVIDER_CLASS(klass)->start = startTestProvider;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Corvane test devices",
                                                  "Video/Audio/Source", "Devices a test plugs and unplugs",
                                                  "Corvane");
}

GType testProviderType()
{
    static const GType type = g_type_register_static_simple(
        GST_TYPE_DEVICE_PROVIDER, "CorvaneTestDeviceProvider", sizeof(TestProviderClass), testProviderClassInit,
        sizeof(TestProvider), nullptr, GTypeFlags(0));
    return type;
}

GstDevice *newTestDevice(const char *id, const char *label, const char *deviceClass)
{
    GstStructure *properties = gst_structure_new("properties", "device.path", G_TYPE_STRING, id, nullptr);
    GstCaps *caps = gst_caps_from_string(g_str_has_prefix(deviceClass, "Video")
                                             ? "video/x-raw,format=I420,width=640,height=360,framerate=30/1"
                                             : "audio/x-raw");
    auto *device = GST_DEVICE(g_object_new(testDeviceType(), "display-name", label, "device-class", deviceClass,
                                           "caps", caps, "properties", properties, nullptr));
    gst_caps_unref(caps);
    gst_structure_free(properties);
    return device;
}

} // namespace

class TestDeviceFallback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aVanishedDeviceFallsBackThenEndsWithTheLast();

private:
    GstDeviceProvider *_provider = nullptr;
};

void TestDeviceFallback::initTestCase()
{
    gst_init(nullptr, nullptr);
    QVERIFY(gst_device_provider_register(nullptr, "corvanetestdevices", GST_RANK_PRIMARY, testProviderType()));
    // Each factory keeps one provider: the one the monitor will start.
    _provider = gst_device_provider_factory_get_by_name("corvanetestdevices");
    QVERIFY(_provider);
}

// The chosen camera and microphone go away in turn: each running track moves to the
// default of its kind on the producer it has, and the meeting hears of it. When the
// last camera goes, the camera turns off the way an ended track turns it off.
void TestDeviceFallback::aVanishedDeviceFallsBackThenEndsWithTheLast()
{
    GstDevice *cameraA = newTestDevice("test:camera-a", "Camera A", "Video/Source");
    GstDevice *cameraB = newTestDevice("test:camera-b", "Camera B", "Video/Source");
    GstDevice *microphoneA = newTestDevice("test:microphone-a", "Microphone A", "Audio/Source");
    GstDevice *microphoneB = newTestDevice("test:microphone-b", "Microphone B", "Audio/Source");
    for (GstDevice *device : {cameraA, cameraB, microphoneA, microphoneB})
        gst_device_provider_device_add(_provider, device);

    webrtc::MediaDevices devices(webrtc::FakeMedia::Off);
    MediasoupService service(SignalServerConfig(test::signalOrigin()), &devices);
    service.setDeviceChoice(DeviceChoice{QStringLiteral("test:camera-b"), QStringLiteral("test:microphone-b"), {}});
    QCOMPARE(service.deviceChoice().camera, QStringLiteral("test:camera-b"));
    QVERIFY(test::runTask(service.prepareLocalPreview()).value);
    QCOMPARE(service.deviceInUse(QStringLiteral("videoinput")), QStringLiteral("test:camera-b"));
    QCOMPARE(service.deviceInUse(QStringLiteral("audioinput")), QStringLiteral("test:microphone-b"));

    const QString roomId = test::createRoom();
    QVERIFY(!roomId.isEmpty());
    QStringList notices;
    QStringList ended;
    ConferenceCallbacks callbacks;
    callbacks.onRemoteStream = [](webrtc::StreamPtr, QString, std::optional<QString>, int, QString) -> QCoro::Task<> { co_return; };
    callbacks.onPeerMediaStateChanged = [](QString, std::optional<QString>, bool, bool, bool, int) {};
    callbacks.onPeerDisconnected = [](QString) {};
    callbacks.onWhiteboardSnapshot = [](WhiteboardSnapshot) -> QCoro::Task<> { co_return; };
    callbacks.onWhiteboardStateChanged = [](bool) {};
    callbacks.onWhiteboardStrokeChanged = [](WhiteboardStroke, bool) {};
    callbacks.onWhiteboardCleared = [] {};
    callbacks.onDeviceFallback = [&notices](QString kind, QString deviceId, QString label) {
        notices.append(kind + ' ' + deviceId + ' ' + label);
    };
    callbacks.onLocalTrackEnded = [&ended](QString source) { ended.append(source); };
    const auto joined = test::runTask(service.connect(roomId, QStringLiteral("Ada"), std::move(callbacks)));
    QVERIFY2(joined.value && !*joined.value, qPrintable(joined.value && *joined.value ? **joined.value : joined.failure));

    gst_device_provider_device_remove(_provider, cameraB);
    gst_device_provider_device_remove(_provider, microphoneB);
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, 20000);
    notices.sort();
    QCOMPARE(notices, (QStringList{"audioinput test:microphone-a Microphone A", "videoinput test:camera-a Camera A"}));
    QCOMPARE(service.localStream()->videoTracks().first()->settings().value("deviceId").toString(), QStringLiteral("test:camera-a"));
    QVERIFY(service.cameraEnabled());
    // A fallback is not a choice: the chosen devices are asked for again next time.
    QCOMPARE(service.deviceChoice().camera, QStringLiteral("test:camera-b"));
    QVERIFY(ended.isEmpty());

    gst_device_provider_device_remove(_provider, cameraA);
    QTRY_COMPARE_WITH_TIMEOUT(ended, QStringList{QStringLiteral("camera")}, 20000);
    QVERIFY(!service.cameraEnabled());
    QVERIFY(service.localStream()->videoTracks().first()->isStopped());
    QCOMPARE(notices.size(), 2);

    gst_device_provider_device_remove(_provider, microphoneA);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 20000);
    QVERIFY(!service.isMicrophoneEnabled());
    service.disconnect();
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestDeviceFallback)
#include "test_device_fallback.moc"
