#pragma once

#include "platform/webrtc/captured_track.h"
#include "platform/webrtc/media_devices.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

typedef struct _GstCaps GstCaps;

namespace corvane::webrtc {

// One member of a getUserMedia/getDisplayMedia constraint object ("audio" or "video"):
// wanted or not, and the constraints it carries when it is an object.
struct TrackRequest {
    bool wanted = false;
    QJsonObject constraints;
};
TrackRequest trackRequestOf(const QJsonValue &value);

// A string constraint such as {"facingMode": "user"}, {"deviceId": {"exact": "x"}} or
// {"facingMode": {"ideal": ["user", "left"]}}: the values that must or should match.
struct StringConstraint {
    QStringList exact;
    QStringList ideal;
    bool present() const { return !exact.isEmpty() || !ideal.isEmpty(); }
};
StringConstraint stringConstraintOf(const QJsonValue &value);

// A device the monitor reports, with the id the app sees.
struct MonitoredDevice {
    DeviceInfo info;
    std::shared_ptr<GstDevice> device;
    bool isDefault = false;
};
MonitoredDevice describeDevice(GstDevice *device);

// The camera picture size a video request asks for: its "width" and "height", as a
// number or {"ideal": n} (a browser's "exact" is taken as ideal too: a camera gives
// what it has), each defaultVideoSize's own where missing or out of reason.
QSize requestedCameraSize(const QJsonObject &constraints);

// Caps to ask of a camera: close to `target` at 30 fps, raw before MJPEG at equal
// fitness; and whether they need a JPEG decoder. Empty caps when the device says
// nothing usable (the pipeline then negotiates on its own).
struct CameraFormat {
    QString caps;
    bool jpeg = false;
};
CameraFormat chooseCameraFormat(GstCaps *deviceCaps, QSize target);

// What the test cameras give: raw pictures of `size` at 30 fps.
QString testCameraCaps(QSize size);

// The sources behind FakeMedia::Working.
CaptureSource fakeCamera();
// The fake camera of FakeMedia::Replay: the same bars, encoded once and replayed.
CaptureSource fakeReplayedCamera();
// The fake camera of FakeMedia::Timecode: each picture carries its capture time.
CaptureSource fakeTimecodeCamera();
CaptureSource fakeMicrophone();
// The second fake camera and microphone, to switch to: another picture, another sound.
CaptureSource fakeSecondCamera();
CaptureSource fakeSecondMicrophone();
CaptureSource fakeScreen();
// Every fake device, the first of each kind the default.
QList<DeviceInfo> fakeDevices();

} // namespace corvane::webrtc
