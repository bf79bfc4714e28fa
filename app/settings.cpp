#include "app/settings.h"

#include <QSettings>

namespace corvane {
namespace {

QString readSetting(const char *environmentName, const QSettings &stored, const char *storedKey,
                    const QString &fallback = {})
{
    const QString fromEnvironment = qEnvironmentVariable(environmentName).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromStore = stored.value(QLatin1String(storedKey)).toString().trimmed();
    return fromStore.isEmpty() ? fallback : fromStore;
}

} // namespace

SignalServerConfig readSignalServerConfig(const QSettings &stored)
{
    return SignalServerConfig{
        QUrl(readSetting("CORVANE_SIGNAL_ORIGIN", stored, "signalOrigin",
                         QStringLiteral(CORVANE_DEFAULT_SIGNAL_ORIGIN))),
        readSetting("CORVANE_CA_FILE", stored, "caFile"),
    };
}

webrtc::FakeMedia readFakeMedia()
{
    const QString value = qEnvironmentVariable("CORVANE_FAKE_MEDIA").trimmed().toLower();
    if (value == QLatin1String("1"))
        return webrtc::FakeMedia::Working;
    if (value == QLatin1String("timecode"))
        return webrtc::FakeMedia::Timecode;
    if (value == QLatin1String("replay"))
        return webrtc::FakeMedia::Replay;
    if (value == QLatin1String("notfound"))
        return webrtc::FakeMedia::NotFound;
    if (value == QLatin1String("denied"))
        return webrtc::FakeMedia::Denied;
    return webrtc::FakeMedia::Off;
}

DeviceChoice readDeviceChoice(const QSettings &stored)
{
    return DeviceChoice{
        readSetting("CORVANE_CAMERA_DEVICE_ID", stored, "cameraDeviceId"),
        readSetting("CORVANE_MICROPHONE_DEVICE_ID", stored, "microphoneDeviceId"),
        readSetting("CORVANE_SPEAKER_DEVICE_ID", stored, "speakerDeviceId"),
    };
}

void storeDeviceChoice(QSettings &stored, const DeviceChoice &choice)
{
    stored.setValue(QStringLiteral("cameraDeviceId"), choice.camera);
    stored.setValue(QStringLiteral("microphoneDeviceId"), choice.microphone);
    stored.setValue(QStringLiteral("speakerDeviceId"), choice.speaker);
}

} // namespace corvane
