#pragma once

#include "platform/webrtc/media_sample.h"
#include "platform/webrtc/media_stream.h"

#include <atomic>
#include <memory>

namespace corvane::webrtc {

// How loud an audio track is: the loudest 10 ms of what its preview samples carried
// since the last look. Reads the S16LE samples both captured and received audio tracks
// deliver. Created and read on the main thread; the level is taken on the track's
// streaming thread.
class AudioLevelMeter {
public:
    // What a meter reads when nothing came: about the floor of 16-bit samples.
    static constexpr double silenceDb = -96.0;

    explicit AudioLevelMeter(const TrackPtr &track);

    // The loudest level (RMS, dBFS) since the last call, silenceDb when nothing came.
    double takeLevelDb();

    // The level of one sample's sound (RMS, dBFS), silenceDb at the least.
    static double levelDb(GstSample *sample);

    // A level as a bar's filled part, 0 to 1: -60 dBFS and below is empty.
    static double meterFraction(double levelDb);

private:
    struct Loudest {
        std::atomic<double> db = silenceDb;
    };
    std::shared_ptr<Loudest> _loudest;
    SampleFanout::Subscription _subscription;
};

} // namespace corvane::webrtc
