#pragma once

#include <cstdint>
#include <optional>

typedef struct _GstSample GstSample;

// A picture code for measuring glass-to-glass latency where there is no camera to
// film a clock: the fake camera of CORVANE_FAKE_MEDIA=timecode paints the wall-clock
// time of capture into each picture, and a receiver reads it back from the picture
// it decoded. Both ends run on one machine, so they share the clock.
//
// Layout (the browser peer paints and reads the same, tests/e2e/browser_peer/src/timecode.js):
// a band across the top of the picture of two rows of `cells` square cells, each
// width / `cells` pixels. The first row carries the low 32 bits of the milliseconds
// since the Unix epoch, most significant bit first, a light cell for 1; the second
// row the complement of the first, so any picture without a code reads as none, and
// the code survives brightness shifts and lossy compression.
namespace corvane::webrtc::timecode {

constexpr int cells = 32;

// The gst-launch fragment that stamps each I420 picture passing through it with the
// time it passes (the "corvanetimecode" element, registered on first use).
const char *stampElement();

// Milliseconds since the Unix epoch that a decoded I420 or NV12 picture carries,
// modulo 2^32; nothing when it carries no code.
std::optional<std::uint32_t> read(GstSample *sample);

// Milliseconds from the capture time a code carries until now.
std::int64_t ageMs(std::uint32_t code);

} // namespace corvane::webrtc::timecode
