#pragma once

#include "platform/webrtc/media_stream.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace corvane::webrtc {

// Which devices capture uses. Fake devices exist only for machines without a camera
// and for tests, and only when explicitly asked for (CORVANE_FAKE_MEDIA).
enum class FakeMedia {
    Off,      // real devices
    Working,  // a moving test pattern camera, a ticking tone microphone, a test-pattern screen
    Timecode, // as Working, with the capture time painted into each camera picture (timecode.h)
    Replay,   // as Working, with the camera's pictures encoded once ahead and sent as they
              // are (ReplayedVideoTrack): many peers on one machine, for benchmarks
    NotFound, // capture fails as a missing device would
    Denied,   // capture fails as a refused permission would
};

struct DeviceInfo {
    QString deviceId;
    QString kind;  // "videoinput", "audioinput", "audiooutput"
    QString label;
};

class MediaDevices : public QObject {
    Q_OBJECT

public:
    explicit MediaDevices(FakeMedia fake, QObject *parent = nullptr);
    ~MediaDevices() override;

    // Fail with a PlatformError whose text begins "Unable to getUserMedia: " /
    // "Unable to getDisplayMedia: " followed by the platform's message
    // (NotFoundError, NotAllowedError, NotReadableError, OverconstrainedError ...).
    QCoro::Task<StreamPtr> getUserMedia(QJsonObject constraints);
    QCoro::Task<StreamPtr> getDisplayMedia(QJsonObject constraints);
    StreamPtr createLocalMediaStream(const QString &id);

    // Every camera, microphone and speaker present now; devicesChanged() when that changes.
    QList<DeviceInfo> devices() const;

    // The speaker received audio plays on from now on; empty: the system's default.
    // Fails with PlatformError "NotFoundError: ..." for a speaker not present.
    void setAudioOutput(const QString &deviceId);
    QString audioOutputId() const;

signals:
    void devicesChanged();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace corvane::webrtc
