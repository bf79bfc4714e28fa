#include "platform/webrtc/capture_sources.h"

#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/timecode.h"

#include <QJsonArray>

#include <cmath>

namespace corvane::webrtc {

TrackRequest trackRequestOf(const QJsonValue &value)
{
    // As a browser reads the (boolean or constraints) member: an object asks with
    // constraints, anything else by its truth value.
    switch (value.type()) {
    case QJsonValue::Object:
        return {true, value.toObject()};
    case QJsonValue::Bool:
        return {value.toBool(), {}};
    case QJsonValue::Double:
        return {value.toDouble() != 0 && !std::isnan(value.toDouble()), {}};
    case QJsonValue::String:
        return {!value.toString().isEmpty(), {}};
    case QJsonValue::Array:
        return {true, {}};
    default:
        return {};
    }
}

namespace {

QStringList stringsOf(const QJsonValue &value)
{
    QStringList strings;
    if (value.isString()) {
        strings << value.toString();
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            if (item.isString())
                strings << item.toString();
        }
    }
    return strings;
}

} // namespace

StringConstraint stringConstraintOf(const QJsonValue &value)
{
    if (!value.isObject())
        return {{}, stringsOf(value)};
    const QJsonObject object = value.toObject();
    return {stringsOf(object.value(QLatin1String("exact"))), stringsOf(object.value(QLatin1String("ideal")))};
}

MonitoredDevice describeDevice(GstDevice *device)
{
    MonitoredDevice described;
    described.device = shareDevice(device);
    const GCharPtr deviceClass(gst_device_get_device_class(device));
    const QString klass = fromUtf8(deviceClass.get());
    described.info.kind = klass.contains(QLatin1String("Video/Source")) ? QStringLiteral("videoinput")
                          : klass.contains(QLatin1String("Audio/Sink")) ? QStringLiteral("audiooutput")
                                                                         : QStringLiteral("audioinput");
    const GCharPtr name(gst_device_get_display_name(device));
    described.info.label = fromUtf8(name.get());

    // The most stable name each provider gives: a node path for v4l2 and PipeWire,
    // the sound server's own name for PulseAudio.
    QString id;
    if (GstStructure *properties = gst_device_get_properties(device)) {
        for (const char *key : {"api.v4l2.path", "device.path", "object.path", "node.name", "udev.id"}) {
            if (const gchar *value = gst_structure_get_string(properties, key)) {
                id = QString::fromUtf8(value);
                break;
            }
        }
        gboolean isDefault = FALSE;
        if (gst_structure_get_boolean(properties, "is-default", &isDefault))
            described.isDefault = isDefault;
        gst_structure_free(properties);
    }
    if (id.isEmpty() && g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name"))
        id = stringProperty(device, "internal-name");
    if (id.isEmpty())
        id = described.info.label;
    described.info.deviceId = id;
    return described;
}

QSize requestedCameraSize(const QJsonObject &constraints)
{
    const auto side = [&constraints](QLatin1String name, int fallback) {
        QJsonValue value = constraints.value(name);
        if (value.isObject()) {
            const QJsonObject range = value.toObject();
            value = range.contains(QLatin1String("ideal")) ? range.value(QLatin1String("ideal"))
                                                            : range.value(QLatin1String("exact"));
        }
        const double wanted = value.toDouble(0);
        // Beyond any camera's or encoder's reach, or no number at all.
        return wanted >= 16 && wanted <= 4096 ? int(wanted) : fallback;
    };
    return {side(QLatin1String("width"), defaultVideoSize.width()),
            side(QLatin1String("height"), defaultVideoSize.height())};
}

QString testCameraCaps(QSize size)
{
    return QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=30/1").arg(size.width()).arg(size.height());
}

CameraFormat chooseCameraFormat(GstCaps *deviceCaps, QSize target)
{
    CameraFormat best;
    if (!deviceCaps || gst_caps_is_any(deviceCaps) || gst_caps_is_empty(deviceCaps) || target.isEmpty())
        return best;
    const double targetArea = double(target.width()) * target.height();
    double bestScore = 1e9;
    for (guint i = 0; i < gst_caps_get_size(deviceCaps); ++i) {
        GstCapsFeatures *features = gst_caps_get_features(deviceCaps, i);
        if (features && !gst_caps_features_is_any(features)
            && !gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY))
            continue;
        const GstStructure *offered = gst_caps_get_structure(deviceCaps, i);
        const bool raw = gst_structure_has_name(offered, "video/x-raw");
        const bool jpeg = gst_structure_has_name(offered, "image/jpeg");
        if (!raw && !jpeg)
            continue;
        GstStructure *structure = gst_structure_copy(offered);
        gst_structure_fixate_field_nearest_int(structure, "width", target.width());
        gst_structure_fixate_field_nearest_int(structure, "height", target.height());
        gst_structure_fixate_field_nearest_fraction(structure, "framerate", 30, 1);
        const CapsPtr one(gst_caps_new_full(structure, nullptr));
        const CapsPtr fixed(gst_caps_fixate(gst_caps_copy(one.get())));
        const QSize size = pictureSize(fixed.get());
        if (size.isEmpty())
            continue;
        const GstStructure *chosen = firstStructure(fixed.get());
        int num = 0;
        int den = 1;
        const double fps = gst_structure_get_fraction(chosen, "framerate", &num, &den) && den > 0 ? double(num) / den : 0;
        // A smooth picture matters most, then its size; decoding MJPEG costs a little.
        const double score = (fps < 30 ? (30 - fps) / 30 * 4 : 0)
                             + std::abs(std::log2(size.width() * double(size.height()) / targetArea)) + (jpeg ? 0.25 : 0);
        if (score < bestScore) {
            bestScore = score;
            const GCharPtr text(gst_caps_to_string(fixed.get()));
            best = {fromUtf8(text.get()), jpeg};
        }
    }
    return best;
}

namespace {

// A clock in one corner: it keeps a still picture changing and shows at a glance
// whether a picture is mirrored or turned. A wall clock in whole seconds, because the
// overlay lays out its text again only when the text changes: a running time with
// milliseconds cost as much as drawing the whole picture.
void addClockOverlay(CaptureSource &source)
{
    if (GstElementFactory *overlay = gst_element_factory_find("clockoverlay")) {
        gst_object_unref(overlay);
        source.tail = QStringLiteral("clockoverlay halignment=right valignment=bottom font-desc=\"Sans 24\"");
    }
}

} // namespace

CaptureSource fakeCamera()
{
    CaptureSource source;
    source.kind = QStringLiteral("video");
    source.deviceId = QStringLiteral("fake-camera");
    source.label = QStringLiteral("Fake camera");
    // Colour bars scrolling sideways: a moving picture at a quarter of the cost of the
    // bouncing ball, which videotestsrc redraws and converts line by line every frame.
    source.description = QStringLiteral("videotestsrc is-live=true pattern=smpte horizontal-speed=4");
    source.sourceCaps = testCameraCaps(defaultVideoSize);
    source.settings = {{QStringLiteral("facingMode"), QStringLiteral("user")}};
    addClockOverlay(source);
    return source;
}

CaptureSource fakeReplayedCamera()
{
    CaptureSource source = fakeCamera();
    // Not live: the loop is encoded as fast as the encoder goes. At 32 pixels a picture
    // the bars are back in place when the replayed loop turns.
    source.description = QStringLiteral("videotestsrc pattern=smpte horizontal-speed=32");
    source.tail.clear(); // a clock would run backwards at every turn of the loop
    source.replayed = true;
    return source;
}

CaptureSource fakeTimecodeCamera()
{
    CaptureSource source = fakeCamera();
    source.tail = QString::fromLatin1(timecode::stampElement());
    return source;
}

CaptureSource fakeMicrophone()
{
    CaptureSource source;
    source.kind = QStringLiteral("audio");
    source.deviceId = QStringLiteral("fake-microphone");
    source.label = QStringLiteral("Fake microphone");
    // 10 ms buffers, the size a voice encoder takes.
    source.description = QStringLiteral("audiotestsrc is-live=true wave=ticks samplesperbuffer=480");
    return source;
}

CaptureSource fakeSecondCamera()
{
    CaptureSource source = fakeCamera();
    source.deviceId = QStringLiteral("fake-camera-2");
    source.label = QStringLiteral("Fake camera 2");
    // Bars at three quarters, told apart from the first camera at a glance; and every
    // picture carries its capture time, so a receiver sees (timecode::read) when the
    // first picture of this camera reached it after a switch.
    source.description = QStringLiteral("videotestsrc is-live=true pattern=smpte75 horizontal-speed=4");
    source.tail = QString::fromLatin1(timecode::stampElement());
    return source;
}

CaptureSource fakeSecondMicrophone()
{
    CaptureSource source = fakeMicrophone();
    source.deviceId = QStringLiteral("fake-microphone-2");
    source.label = QStringLiteral("Fake microphone 2");
    // A steady tone where the first one ticks.
    source.description = QStringLiteral("audiotestsrc is-live=true wave=sine freq=880 samplesperbuffer=480");
    return source;
}

CaptureSource fakeScreen()
{
    CaptureSource source;
    source.kind = QStringLiteral("video");
    source.deviceId = QStringLiteral("fake-screen");
    source.label = QStringLiteral("Fake screen");
    source.description = QStringLiteral("videotestsrc is-live=true pattern=smpte");
    source.sourceCaps = testCameraCaps({1280, 720});
    // A running clock keeps the picture changing, as a real screen share would.
    addClockOverlay(source);
    source.settings = {{QStringLiteral("displaySurface"), QStringLiteral("monitor")}};
    return source;
}

QList<DeviceInfo> fakeDevices()
{
    return {
        {QStringLiteral("fake-camera"), QStringLiteral("videoinput"), QStringLiteral("Fake camera")},
        {QStringLiteral("fake-camera-2"), QStringLiteral("videoinput"), QStringLiteral("Fake camera 2")},
        {QStringLiteral("fake-microphone"), QStringLiteral("audioinput"), QStringLiteral("Fake microphone")},
        {QStringLiteral("fake-microphone-2"), QStringLiteral("audioinput"), QStringLiteral("Fake microphone 2")},
        {QStringLiteral("fake-speaker"), QStringLiteral("audiooutput"), QStringLiteral("Fake speaker")},
    };
}

} // namespace corvane::webrtc
