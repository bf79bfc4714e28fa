#pragma once

#include "platform/webrtc/media_devices.h"
#include "services/device_choice.h"
#include "services/signal_server_config.h"

#include <QSize>

class QSettings;

namespace corvane {

// The one place that reads settings. Each value comes from the environment first,
// then from the stored settings, then from the build's default.
//   signal origin      CORVANE_SIGNAL_ORIGIN   stored "signalOrigin"   build default
//   extra CA file      CORVANE_CA_FILE         stored "caFile"         none
//   fake media devices CORVANE_FAKE_MEDIA      (environment only)    off
//                      1: working fake camera, microphone and screen;
//                      timecode: as 1, the capture time painted into each picture;
//                      replay: as 1, the camera's pictures encoded once and replayed;
//                      notfound / denied: capture fails as without a device / permission
//   chosen camera      CORVANE_CAMERA_DEVICE_ID       stored "cameraDeviceId"      the default
//   chosen microphone  CORVANE_MICROPHONE_DEVICE_ID   stored "microphoneDeviceId"  the default
//   chosen speaker     CORVANE_SPEAKER_DEVICE_ID      stored "speakerDeviceId"     the default
//   video size sent    CORVANE_VIDEO_SIZE             stored "videoSize"           1280x720
//                      WIDTHxHEIGHT, each side even, 16 to 4096; a value that is not
//                      one is said in the log and the default used
// The chosen language is stored under "locale" by the localization facility.
SignalServerConfig readSignalServerConfig(const QSettings &stored);
webrtc::FakeMedia readFakeMedia();
DeviceChoice readDeviceChoice(const QSettings &stored);
QSize readVideoSize(const QSettings &stored);
// Remembers the user's choice of devices for the next start.
void storeDeviceChoice(QSettings &stored, const DeviceChoice &choice);

} // namespace corvane
