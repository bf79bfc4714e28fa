#pragma once

#include "platform/async/once_result.h"
#include "platform/webrtc/audio_output.h"
#include "platform/webrtc/media_stream.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <memory>

typedef struct _GstDevice GstDevice;
typedef struct _GstElement GstElement;
typedef struct _GError GError;

namespace corvane::webrtc {

// What a source borrows from the system for as long as it is open, such as a
// screen-cast session and the PipeWire connection it lent. The track releases it once
// its pipeline is closed, and ends when the lender takes it back (the user stopped
// sharing from the desktop's own controls).
class SourceLease : public QObject {
    Q_OBJECT

signals:
    void revoked();
};

// Where a captured track's pictures or sound come from.
struct CaptureSource {
    QString kind; // "audio" or "video"
    QString deviceId;
    QString label;
    // Either a device of the device monitor, or a gst-launch description of a source.
    std::shared_ptr<GstDevice> device;
    QString description;
    // Caps the source must deliver (as gst_caps_from_string reads them); may be empty.
    QString sourceCaps;
    // A gst-launch fragment placed after those caps (e.g. a decoder); may be empty.
    QString tail;
    // Added to the track's settings as they are, e.g. {"displaySurface": "monitor"}.
    QJsonObject settings;
    // May be null.
    std::shared_ptr<SourceLease> lease;
    // Encoded once ahead and replayed (ReplayedVideoTrack) instead of captured live.
    bool replayed = false;
    // Echo cancellation, noise suppression and gain control on a microphone, as a
    // browser's getUserMedia does by default. Off only to measure what they do.
    bool voiceProcessing = true;
};

// The web platform's name and message for a failure to start a source, from the
// GStreamer error that reported it, e.g. "NotFoundError: Requested device not found".
QString captureErrorText(const QString &kind, const GError *error, const QString &debug);

// The first error waiting on a pipeline's bus, worded by captureErrorText and logged;
// empty when there is none. Read it before any teardown, which would flush it.
QString takeBusError(GstElement *pipeline, const QString &kind);

// A camera, microphone or screen with a pipeline of its own:
//   source ! [caps] ! [tail] ! convert ! fixed caps ! [webrtcdsp ! volume] ! tee
//     tee. ! queue (leaky, 1) ! appsink "preview"   -> previewSamples()
//     tee. ! queue (leaky)    ! appsink "send"      -> sendSamples()
// Video leaves as I420 in the source's size, audio as S16LE mono 48 kHz. A disabled
// track delivers black pictures or silence in the same caps. Lives on the main thread.
class CapturedTrack final : public MediaStreamTrack {
    Q_OBJECT

public:
    // Builds the pipeline without opening anything. Throws PlatformError
    // ("NotReadableError: ...") when it cannot be built, e.g. an element is missing.
    static std::shared_ptr<CapturedTrack> create(CaptureSource source);
    ~CapturedTrack() override;

    // Opens the source at once (a missing or refused device fails here), then waits
    // for the first buffer, a failure or the time limit. Fails with PlatformError
    // "<ErrorName>: <message>" and leaves the track stopped.
    QCoro::Task<> start(std::chrono::milliseconds limit = std::chrono::seconds(10));

    QString id() const override { return _id; }
    QString kind() const override { return _source.kind; }
    bool enabled() const override;
    void setEnabled(bool enabled) override;
    QJsonObject settings() const override;
    // Sets the pipeline to NULL (closing the device) before it completes.
    QCoro::Task<> stop() override;
    bool isStopped() const override { return _stopped; }
    std::shared_ptr<SampleFanout> previewSamples() const override;
    std::shared_ptr<SampleFanout> sendSamples() const override;

    // For diagnostics and tests; owned by the track. The source element is "source".
    GstElement *pipeline() const;

    struct Core;

private:
    explicit CapturedTrack(CaptureSource source);
    void build();
    void onFlowing();
    void onBusError(const QString &text);
    void shutdown();

    QString _id;
    CaptureSource _source;
    std::shared_ptr<Core> _core;
    GstElement *_pipeline = nullptr;
    GstElement *_volume = nullptr;
    // What the microphone's echo canceller subtracts; held as long as the pipeline.
    std::unique_ptr<AudioOutput::EchoReference> _echoReference;
    OnceResult<bool> _started;
    bool _stopped = false;
};

} // namespace corvane::webrtc
