/*
 * Computes the RMS level of 16-bit audio buffers and keeps the loudest in an atomic, which the
 * streaming thread raises and takeLevelDb() swaps back to silence.
 */
#include "platform/webrtc/audio_level.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>

namespace corvane::webrtc {

double AudioLevelMeter::levelDb(GstSample *sample)
{
    GstBuffer *buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return silenceDb;
    const auto *samples = reinterpret_cast<const gint16 *>(map.data);
    const gsize count = map.size / sizeof(gint16);
    double sum = 0;
    for (gsize i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    gst_buffer_unmap(buffer, &map);
    if (count == 0 || sum <= 0)
        return silenceDb;
    // The factor is 10, not 20, because the mean square is already a power: a constant 16384 gives
    // 0.25, about -6 dB.
    return std::max(silenceDb, 10 * std::log10(sum / double(count) / (32768.0 * 32768.0)));
}

AudioLevelMeter::AudioLevelMeter(const TrackPtr &track) : _loudest(std::make_shared<Loudest>())
{
    const std::shared_ptr<SampleFanout> samples = track ? track->previewSamples() : nullptr;
    if (!samples)
        return;
    _subscription = samples->subscribe([loudest = _loudest](const MediaSample &sample) {
        const double db = levelDb(sample.sample);
        double seen = loudest->db.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once db is stored or a level at least
        // as loud is there.
        while (db > seen && !loudest->db.compare_exchange_weak(seen, db, std::memory_order_relaxed)) {
        }
    });
}

double AudioLevelMeter::takeLevelDb()
{
    return _loudest->db.exchange(silenceDb, std::memory_order_relaxed);
}

double AudioLevelMeter::meterFraction(double levelDb)
{
    constexpr double floorDb = -60.0;
    // -30 dB gives (-30 + 60) / 60 = 0.5.
    return std::clamp((levelDb - floorDb) / -floorDb, 0.0, 1.0);
}

} // namespace corvane::webrtc
