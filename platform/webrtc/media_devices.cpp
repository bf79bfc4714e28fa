/*
 * Lists cameras, microphones and speakers and turns media constraints into running streams. A
 * request passes through three steps: the constraints choose capture sources, a track is created
 * and started for each, and a stream is assembled once they have all started; an Error on the way
 * comes out as one PlatformError prefixed with the call that failed. The device list is filled
 * from a GStreamer device monitor, started on first need, and kept current by reports posted to
 * the main thread. A FakeMedia mode fixed at construction can replace the real devices or make
 * requests fail.
 */
#include "platform/webrtc/media_devices.h"

#include "platform/async/errors.h"
#include "platform/webrtc/audio_output.h"
#include "platform/webrtc/capture_sources.h"
#include "platform/webrtc/captured_track.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/main_thread_channel.h"
#include "platform/webrtc/replayed_track.h"
#include "platform/webrtc/screencast_portal.h"

#include <QUuid>

#include <algorithm>
#include <functional>
#include <vector>

namespace corvane::webrtc {

namespace {

// capture() puts its prefix ahead of such a text, giving "Unable to getUserMedia: NotFoundError:
// Requested device not found"; setAudioOutput() throws it as it stands.
const QString notFound = QStringLiteral("NotFoundError: Requested device not found");
const QString notAllowed = QStringLiteral("NotAllowedError: Permission denied");

PlatformError overconstrained(const QString &constraint)
{
    return PlatformError(QStringLiteral("OverconstrainedError: Constraints could not be satisfied (%1)").arg(constraint));
}

// Desktop cameras face the user; one that must face elsewhere does not exist here.
void checkFacingMode(const QJsonObject &constraints)
{
    // Only an exact value can fail the request; an ideal one is not looked at.
    const StringConstraint facing = stringConstraintOf(constraints.value(QLatin1String("facingMode")));
    if (!facing.exact.isEmpty() && !facing.exact.contains(QLatin1String("user")))
        throw overconstrained(QStringLiteral("facingMode"));
}

// The device the constraints pick among those of one kind: an exact deviceId must
// match, an ideal one is preferred, otherwise the system default, otherwise the first.
const MonitoredDevice *pickDevice(const std::vector<MonitoredDevice> &devices, const QString &kind,
                                  const QJsonObject &constraints)
{
    // These point into the caller's vector, and so does the result: it is good only until that
    // vector changes or goes.
    std::vector<const MonitoredDevice *> candidates;
    for (const MonitoredDevice &device : devices) {
        if (device.info.kind == kind)
            candidates.push_back(&device);
    }
    const StringConstraint wantedId = stringConstraintOf(constraints.value(QLatin1String("deviceId")));
    if (!wantedId.exact.isEmpty()) {
        std::erase_if(candidates, [&](const MonitoredDevice *d) { return !wantedId.exact.contains(d->info.deviceId); });
        // The test looks at devices of all kinds. An unknown exact microphone id with just a
        // camera listed is overconstrained; with an empty list the result is null, which
        // deviceSource() reports as NotFoundError.
        if (candidates.empty() && !devices.empty())
            throw overconstrained(QStringLiteral("deviceId"));
    }
    if (candidates.empty())
        return nullptr;
    // With several ideal ids the order of the devices decides, not the order of the ids.
    for (const MonitoredDevice *device : candidates) {
        if (wantedId.ideal.contains(device->info.deviceId))
            return device;
    }
    const auto isDefault = std::find_if(candidates.begin(), candidates.end(), [](const MonitoredDevice *d) { return d->isDefault; });
    return isDefault != candidates.end() ? *isDefault : candidates.front();
}

// The fake devices as the monitor would list them, so that they are picked alike.
std::vector<MonitoredDevice> monitoredFakeDevices()
{
    std::vector<MonitoredDevice> devices;
    for (const DeviceInfo &info : fakeDevices()) {
        // Only info is filled in, which is all that fakeSource() reads from the pick.
        MonitoredDevice device;
        device.info = info;
        devices.push_back(device);
    }
    return devices;
}

} // namespace

// onMonitorMessage runs on the threads that post to the monitor's bus and hands its findings over
// through the channel. The other methods use monitor and devices without a lock, so they must stay
// on the main thread.
class MediaDevices::Private {
public:
    Private(MediaDevices *q, FakeMedia fake) : q(q), fake(fake), channel(std::make_shared<Channel>(q)) {}

    ~Private()
    {
        // Closed first, so that a report arriving while the monitor stops can no longer post a
        // call that uses q.
        channel->close();
        if (monitor) {
            gst_device_monitor_stop(monitor);
            const BusPtr bus(gst_device_monitor_get_bus(monitor));
            // Clearing the handler also runs its destroy-notify, which releases the bus's hold on
            // the channel.
            gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
            gst_object_unref(monitor);
        }
    }

    // The bus threads only copy q into the posted function. It is dereferenced on the receiver's
    // thread, where Qt runs the call only while the object lives.
    struct Channel : MainThreadChannel {
        explicit Channel(MediaDevices *q) : MainThreadChannel(q), q(q) {}
        MediaDevices *const q;
    };

    // Hot-plug reports arrive on the providers' threads and are applied one by one on
    // the main thread. Asking the monitor for the whole list again would probe the
    // providers that failed to start (PulseAudio without a server) on every change.
    static GstBusSyncReply onMonitorMessage(GstBus *, GstMessage *message, gpointer holder)
    {
        // Both stay null for other message types, which then go straight to the drop at the end;
        // only a change sets the second.
        GstDevice *device = nullptr;
        GstDevice *replaced = nullptr;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_DEVICE_ADDED:
            gst_message_parse_device_added(message, &device);
            break;
        case GST_MESSAGE_DEVICE_REMOVED:
            gst_message_parse_device_removed(message, &device);
            break;
        case GST_MESSAGE_DEVICE_CHANGED:
            gst_message_parse_device_changed(message, &device, &replaced);
            break;
        default:
            break;
        }
        if (device) {
            // A change counts as an addition that also names the device it replaces.
            const bool added = GST_MESSAGE_TYPE(message) != GST_MESSAGE_DEVICE_REMOVED;
            // The parse functions gave us references: the shared forms take them over.
            std::shared_ptr<GstDevice> subject(device, [](GstDevice *d) { gst_object_unref(d); });
            std::shared_ptr<GstDevice> old(replaced, [](GstDevice *d) {
                // A shared pointer made from null with a deleter of its own still calls that
                // deleter, and an addition replaces nothing.
                if (d)
                    gst_object_unref(d);
            });
            Channel &channel = fromHolder<Channel>(holder);
            MediaDevices *q = channel.q;
            // The captured shared pointers keep both devices alive until apply() has run or the
            // call is dropped.
            channel.post([q, subject, old, added] { q->d->apply(subject.get(), old.get(), added); });
        }
        // Other messages are dropped as well: nothing here reads the bus, so what was let through
        // would pile up in its queue.
        return dropMessage(message);
    }

    void apply(GstDevice *device, GstDevice *replaced, bool added)
    {
        if (!monitor)
            return;
        // For a removal the device itself goes; for a change the replaced one goes and the new one
        // is appended below; for a plain addition this is null.
        GstDevice *gone = added ? replaced : device;
        std::erase_if(devices, [gone](const MonitoredDevice &known) { return known.device.get() == gone; });
        // The handler is installed before listDevices() runs, so a device that appears in between
        // can be both listed and reported. Comparing pointers keeps it from being entered twice.
        if (added && std::none_of(devices.begin(), devices.end(),
                                  [device](const MonitoredDevice &known) { return known.device.get() == device; }))
            devices.push_back(describeDevice(device));
        emit q->devicesChanged();
    }

    void ensureMonitor()
    {
        // The monitor is set before its start is tried, so a start that failed is not repeated on
        // later calls. In every fake mode it stays null and the list stays empty.
        if (monitor || fake != FakeMedia::Off || !initialize().ok())
            return;
        monitor = gst_device_monitor_new();
        gst_object_ref_sink(monitor);
        // A device is listed when it matches one of the filters; null caps accept every format.
        // Filters must be added before the monitor starts.
        gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
        gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
        gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
        const BusPtr bus(gst_device_monitor_get_bus(monitor));
        // The bus gets a shared hold of its own on the channel, so a handler still running never
        // depends on the lifetime of Private.
        gst_bus_set_sync_handler(bus.get(), onMonitorMessage, newSharedHolder(channel), deleteSharedHolder<Channel>);
        if (!gst_device_monitor_start(monitor))
            qCWarning(lcMedia) << "no device provider started: no camera or microphone can be found";
        listDevices();
    }

    void listDevices()
    {
        // The first list goes in without devicesChanged, since the callers of ensureMonitor() read
        // it right afterwards.
        GList *list = gst_device_monitor_get_devices(monitor);
        for (GList *item = list; item; item = item->next)
            devices.push_back(describeDevice(GST_DEVICE(item->data)));
        // The list carries a reference to each device, which is released along with it.
        g_list_free_full(list, gst_object_unref);
    }

    CaptureSource deviceSource(const QString &kind, const QJsonObject &constraints)
    {
        ensureMonitor();
        // Tracks say "video" or "audio" where device entries say "videoinput" or "audioinput". The
        // result points into devices; it stays good because its fields are copied before control
        // returns to the event loop, where apply() could change the list.
        const MonitoredDevice *chosen = pickDevice(devices, kind == QLatin1String("video") ? QStringLiteral("videoinput")
                                                                                          : QStringLiteral("audioinput"),
                                                   constraints);
        if (!chosen)
            throw PlatformError(notFound);
        CaptureSource source;
        source.kind = kind;
        source.deviceId = chosen->info.deviceId;
        source.label = chosen->info.label;
        source.device = chosen->device;
        if (kind == QLatin1String("video")) {
            const CapsPtr caps(gst_device_get_caps(chosen->device.get()));
            const CameraFormat format = chooseCameraFormat(caps.get(), requestedCameraSize(constraints));
            source.sourceCaps = format.caps;
            // A camera format that delivers JPEG needs a decoder behind the caps, because the
            // track's convert step takes raw pictures.
            if (format.jpeg)
                source.tail = QStringLiteral("jpegdec");
        }
        return source;
    }

    // Only chooses and describes sources; their tracks open them later. One kind that cannot be
    // met fails the whole request: asking for both with no camera present throws NotFoundError and
    // gives no audio either.
    QList<CaptureSource> userMediaSources(const QJsonObject &constraints)
    {
        const TrackRequest audio = trackRequestOf(constraints.value(QLatin1String("audio")));
        const TrackRequest video = trackRequestOf(constraints.value(QLatin1String("video")));
        if (!audio.wanted && !video.wanted)
            throw PlatformError(QStringLiteral("TypeError: At least one of audio and video must be requested"));
        if (fake == FakeMedia::NotFound)
            throw PlatformError(notFound);
        if (fake == FakeMedia::Denied)
            throw PlatformError(notAllowed);
        // Checked before the devices are looked at, and for the fake camera as well.
        if (video.wanted)
            checkFacingMode(video.constraints);
        if (const RuntimeReport &runtime = initialize(); !runtime.ok())
            throw PlatformError(QStringLiteral("NotReadableError: ") + runtime.problem);

        // Audio comes before video, and captureStream() keeps this order when it adds the tracks.
        QList<CaptureSource> sources;
        if (audio.wanted) {
            sources << (fakeDevices() ? fakeSource(QStringLiteral("audioinput"), audio.constraints)
                                      : deviceSource(QStringLiteral("audio"), audio.constraints));
        }
        if (video.wanted) {
            sources << (fakeDevices() ? fakeSource(QStringLiteral("videoinput"), video.constraints)
                                      : deviceSource(QStringLiteral("video"), video.constraints));
        }
        return sources;
    }

    CaptureSource fakeSource(const QString &kind, const QJsonObject &constraints) const
    {
        // The pick is dereferenced at once, so the fake list must hold a device of each input
        // kind.
        const std::vector<MonitoredDevice> devices = monitoredFakeDevices();
        const QString id = pickDevice(devices, kind, constraints)->info.deviceId;
        if (kind == QLatin1String("audioinput"))
            return id == QLatin1String("fake-microphone-2") ? fakeSecondMicrophone() : fakeMicrophone();
        // The picked id goes before the mode: choosing "fake-camera-2" gives the second camera
        // even in Timecode or Replay mode, which affect only the other one.
        CaptureSource camera = id == QLatin1String("fake-camera-2") ? fakeSecondCamera()
                               : fake == FakeMedia::Timecode          ? fakeTimecodeCamera()
                               : fake == FakeMedia::Replay            ? fakeReplayedCamera()
                                                                      : fakeCamera();
        camera.sourceCaps = testCameraCaps(requestedCameraSize(constraints));
        return camera;
    }

    QCoro::Task<QList<CaptureSource>> displayMediaSources(QJsonObject constraints)
    {
        // Screen audio is not captured here: an "audio" member is accepted and gives no track.
        const TrackRequest video = trackRequestOf(constraints.value(QLatin1String("video")));
        if (!video.wanted)
            throw PlatformError(QStringLiteral("TypeError: video must be requested"));
        if (fake == FakeMedia::NotFound)
            throw PlatformError(notFound);
        if (fake == FakeMedia::Denied)
            throw PlatformError(notAllowed);
        if (const RuntimeReport &runtime = initialize(); !runtime.ok())
            throw PlatformError(QStringLiteral("NotReadableError: ") + runtime.problem);
        if (fakeDevices())
            co_return {fakeScreen()};

        // A Wayland session hides other clients' windows from X11 capture (XWayland
        // would show only black): there the desktop portal lets the user pick.
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")) {
            QCoro::Task<std::shared_ptr<ScreenCastSession>> opening = openScreenCast(QDBusConnection::sessionBus());
            std::shared_ptr<ScreenCastSession> session = co_await std::move(opening);
            co_return {screenCastSource(std::move(session))};
        }
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            throw PlatformError(QStringLiteral("NotSupportedError: No X11 display to capture"));
        CaptureSource screen;
        screen.kind = QStringLiteral("video");
        // With DISPLAY set to ":0" the id becomes "screen::0". The description names no display,
        // so ximagesrc opens the default one, which X takes from the same variable.
        screen.deviceId = QStringLiteral("screen:") + qEnvironmentVariable("DISPLAY");
        screen.label = QStringLiteral("Screen");
        // Without damage tracking every frame is a full grab: steady frames for the
        // encoder and no damage-event work in the X server.
        screen.description = QStringLiteral("ximagesrc use-damage=false show-pointer=true");
        screen.sourceCaps = QStringLiteral("video/x-raw,framerate=30/1");
        screen.settings = {{QStringLiteral("displaySurface"), QStringLiteral("monitor")}};
        co_return {screen};
    }

    // The test devices stand in for real ones.
    bool fakeDevices() const
    {
        // Inside this class the name hides the free fakeDevices() that lists the test devices.
        // NotFound and Denied are left out because both request paths throw for them before
        // asking.
        return fake == FakeMedia::Working || fake == FakeMedia::Timecode || fake == FakeMedia::Replay;
    }

    MediaDevices *const q;
    const FakeMedia fake;
    // Shared with the holder given to the bus.
    const std::shared_ptr<Channel> channel;
    GstDeviceMonitor *monitor = nullptr;
    std::vector<MonitoredDevice> devices;
    // As last accepted by setAudioOutput(); empty stands for the default output.
    QString audioOutputId;
};

namespace {

// Starts every track; the stream exists only when all of them delivered.
QCoro::Task<StreamPtr> captureStream(QList<CaptureSource> sources)
{
    std::vector<TrackPtr> tracks;
    std::vector<std::function<QCoro::Task<>()>> starts;
    // Generic because the two track classes are created separately and each has its own start().
    // Both vectors hold the track, so it lives while its start is suspended.
    const auto add = [&](auto track) {
        starts.push_back([track] { return track->start(); });
        tracks.push_back(std::move(track));
    };
    // Every track is built before one is started, so a create() that throws ends the request with
    // no start under way.
    for (CaptureSource &source : sources) {
        if (source.replayed)
            add(ReplayedVideoTrack::create(std::move(source)));
        else
            add(CapturedTrack::create(std::move(source)));
    }
    // Tasks start eagerly: all sources open at once.
    std::vector<QCoro::Task<>> starting;
    for (const auto &start : starts)
        starting.push_back(start());
    QString failure;
    // All starts are awaited even after one failed, so none is still under way when this throws.
    // The message kept is the first in source order, not in time: if microphone and camera both
    // fail, the microphone's is reported.
    for (QCoro::Task<> &task : starting) {
        try {
            co_await std::move(task);
        } catch (const Error &error) {
            if (failure.isEmpty())
                failure = error.message();
        }
    }
    if (!failure.isEmpty())
        throw PlatformError(failure); // the tracks close their pipelines as they go
    auto stream = std::make_shared<MediaStream>(QUuid::createUuid().toString(QUuid::WithoutBraces));
    for (const auto &track : tracks)
        stream->addTrack(track);
    co_return stream;
}

// Some sources are chosen at once, a Wayland screen only once the user picked it.
using SourceChoice = std::function<QCoro::Task<QList<CaptureSource>>()>;

// The chooser is taken by value and lives in this coroutine's frame. A chooser that is itself a
// coroutine lambda reads its captures from that object, which must therefore last until its task
// is done.
QCoro::Task<StreamPtr> capture(QString prefix, SourceChoice choose)
{
    QString failure;
    StreamPtr stream;
    try {
        QCoro::Task<QList<CaptureSource>> choosing = choose();
        QList<CaptureSource> sources = co_await std::move(choosing);
        QCoro::Task<StreamPtr> capturing = captureStream(std::move(sources));
        stream = co_await std::move(capturing);
    } catch (const Error &error) {
        failure = error.message();
    }
    // The stream is null here only after a caught Error, so failure is set. Exceptions of other
    // types pass through without the prefix.
    if (!stream)
        throw PlatformError(prefix + failure);
    co_return stream;
}

} // namespace

MediaDevices::MediaDevices(FakeMedia fake, QObject *parent) : QObject(parent), d(std::make_unique<Private>(this, fake)) {}

MediaDevices::~MediaDevices() = default;

QCoro::Task<StreamPtr> MediaDevices::getUserMedia(QJsonObject constraints)
{
    // The choice is made without waiting; the coroutine lambda only gives the list the task form
    // SourceChoice asks for.
    SourceChoice choose = [this, constraints]() -> QCoro::Task<QList<CaptureSource>> {
        co_return d->userMediaSources(constraints);
    };
    QCoro::Task<StreamPtr> capturing = capture(QStringLiteral("Unable to getUserMedia: "), std::move(choose));
    co_return co_await std::move(capturing);
}

QCoro::Task<StreamPtr> MediaDevices::getDisplayMedia(QJsonObject constraints)
{
    // Here the chooser returns the task of displayMediaSources(), which takes its own copy of the
    // constraints and may wait for the user.
    SourceChoice choose = [this, constraints] { return d->displayMediaSources(constraints); };
    QCoro::Task<StreamPtr> capturing = capture(QStringLiteral("Unable to getDisplayMedia: "), std::move(choose));
    co_return co_await std::move(capturing);
}

StreamPtr MediaDevices::createLocalMediaStream(const QString &id)
{
    return std::make_shared<MediaStream>(id);
}

QList<DeviceInfo> MediaDevices::devices() const
{
    // Denied still lists the fake devices, though a request for them fails; NotFound lists none.
    switch (d->fake) {
    case FakeMedia::Off:
        break;
    case FakeMedia::NotFound:
        return {};
    case FakeMedia::Working:
    case FakeMedia::Timecode:
    case FakeMedia::Replay:
    case FakeMedia::Denied:
        return fakeDevices();
    }
    // Although this method is const, the first call may start the monitor and fill the list behind
    // d.
    d->ensureMonitor();
    QList<DeviceInfo> infos;
    for (const MonitoredDevice &device : d->devices)
        infos << device.info;
    return infos;
}

} // namespace corvane::webrtc

namespace corvane::webrtc {

void MediaDevices::setAudioOutput(const QString &deviceId)
{
    std::shared_ptr<GstDevice> device;
    if (!deviceId.isEmpty()) {
        // This call also starts the monitor if needed, so the real devices are in d->devices for
        // the search below.
        const QList<DeviceInfo> present = devices();
        if (std::none_of(present.begin(), present.end(), [&](const DeviceInfo &info) {
                return info.kind == QLatin1String("audiooutput") && info.deviceId == deviceId;
            }))
            throw PlatformError(notFound);
        // Fake speakers have no device: they play where the default plays.
        for (const MonitoredDevice &known : d->devices) {
            if (known.info.kind == QLatin1String("audiooutput") && known.info.deviceId == deviceId)
                device = known.device;
        }
    }
    // Reached only with an empty or a present id: an unknown one throws above and leaves the
    // earlier choice in force. For an empty id the device is still null.
    d->audioOutputId = deviceId;
    AudioOutput::setSinkDevice(std::move(device));
}

// The id stays after its device is unplugged, since apply() changes only the list.
QString MediaDevices::audioOutputId() const
{
    return d->audioOutputId;
}

} // namespace corvane::webrtc
