/*
 * Resolves environment variables and stored entries into typed values, and writes the device
 * choice back. The text settings share one lookup and differ in what is made of its result; the
 * fake media switch reads the environment alone. No value is cached, so a later call sees what has
 * changed since.
 */
#include "app/settings.h"

#include <QRegularExpression>
#include <QSettings>

namespace corvane {
namespace {

QString readSetting(const char *environmentName, const QSettings &stored, const char *storedKey,
                    const QString &fallback = {})
{
    // Trimmed before the emptiness test, so a variable holding only blanks counts as unset and
    // cannot blank out a stored value.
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
    // Case and surrounding blanks do not matter, but the whole word must match: " TimeCode "
    // selects Timecode, "true" ends at Off.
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

QSize readVideoSize(const QSettings &stored)
{
    constexpr QSize fallback = webrtc::defaultVideoSize;
    const QString text = readSetting("CORVANE_VIDEO_SIZE", stored, "videoSize");
    if (text.isEmpty())
        return fallback;
    static const QRegularExpression form(QStringLiteral("^(\\d{2,4})x(\\d{2,4})$"));
    const QRegularExpressionMatch match = form.match(text);
    // At most four digits a side, so toInt() cannot overflow. Text that does not match becomes
    // QSize(), whose sides of -1 fail the check below just as the odd side of "1281x720" does.
    const QSize size = match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
    // Encoders take even sides only.
    const auto fits = [](int side) { return side >= 16 && side <= 4096 && side % 2 == 0; };
    // A rejected environment value leads straight to the default; the stored size is not tried.
    if (!fits(size.width()) || !fits(size.height())) {
        qWarning("The video size setting \"%s\" is not WIDTHxHEIGHT with even sides of 16 to 4096: sending %dx%d.",
                 qPrintable(text), fallback.width(), fallback.height());
        return fallback;
    }
    return size;
}

// The keys must stay those readDeviceChoice() looks up. An empty id reads back as no choice.
void storeDeviceChoice(QSettings &stored, const DeviceChoice &choice)
{
    stored.setValue(QStringLiteral("cameraDeviceId"), choice.camera);
    stored.setValue(QStringLiteral("microphoneDeviceId"), choice.microphone);
    stored.setValue(QStringLiteral("speakerDeviceId"), choice.speaker);
}

} // namespace corvane
