#pragma once

#include "platform/async/once_result.h"
#include "platform/webrtc/captured_track.h"
#include "platform/webrtc/media_sample.h"
#include "platform/webrtc/peer_connection.h"

#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

typedef struct _GstSample GstSample;

namespace corvane::webrtc {

// A camera whose pictures are encoded once, ahead, and then sent as they are, over and
// over: a VP8 loop of a few seconds of its source with a key frame every second, and
// the same loop at the size of a simulcast sender's small layer (smallLayerScale). Sending it costs
// next to nothing, which lets one machine run many peers (benchmarks); seen from the
// other side it is an ordinary 30 fps camera. It has no preview. While disabled it
// sends a black key frame once a second, and it comes back at a key frame.
// Lives on the main thread.
class ReplayedVideoTrack final : public MediaStreamTrack {
    Q_OBJECT

public:
    // `source` is a video source that ends by itself or runs freely (not live), with
    // caps that fix its size and frame rate.
    static std::shared_ptr<ReplayedVideoTrack> create(CaptureSource source);
    ~ReplayedVideoTrack() override;

    // Encodes the loop on a thread of its own and starts sending; fails with
    // PlatformError "NotReadableError: ..." and leaves the track stopped.
    QCoro::Task<> start(std::chrono::milliseconds limit = std::chrono::seconds(60));

    QString id() const override { return _id; }
    QString kind() const override { return QStringLiteral("video"); }
    bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override;
    QJsonObject settings() const override;
    QCoro::Task<> stop() override;
    bool isStopped() const override { return _stopped; }
    std::shared_ptr<SampleFanout> sendSamples() const override { return _full.send; }
    QString sendEncoding() const override { return QStringLiteral("VP8"); }
    std::shared_ptr<SampleFanout> layerSendSamples(int scaleDownBy) const override;

    using SamplePtr = std::shared_ptr<GstSample>;
    struct Picture {
        SamplePtr sample;
        bool keyFrame = false;
    };
    struct Loop {
        std::vector<Picture> pictures;
        SamplePtr black;
    };
    struct Encoded {
        Loop full;
        Loop small; // key frames where the full loop has them
        QString failure;
    };

private:
    explicit ReplayedVideoTrack(CaptureSource source);
    void onEncoded(Encoded encoded);
    void sendNext();
    void shutdown(const QString &reason);

    struct Core;

    QString _id;
    CaptureSource _source;
    std::shared_ptr<Core> _core;
    std::jthread _encoder;
    struct Layer {
        Loop loop;
        const std::shared_ptr<SampleFanout> send = std::make_shared<SampleFanout>();
    };
    Layer _full;
    Layer _small;
    OnceResult<bool> _started;
    QTimer _clock;
    int _frameRate = 0; // the loop's, once encoded
    std::size_t _next = 0;
    int _ticksWhileDisabled = 0;
    bool _enabled = true;
    bool _stopped = false;
};

} // namespace corvane::webrtc
