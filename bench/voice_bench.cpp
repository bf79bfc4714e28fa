// The microphone chain's CPU: the test microphone captured as a call sends it, with or
// without voice processing, while the app plays nothing or a voice-like sound (the
// echo canceller works hardest on what is played). Prints one line:
//   processing=<0|1> playing=<0|1> seconds=<s> cpu=<percent of one core> buffers=<sent> load=<1 min average>
// Usage: corvane-voice-bench --seconds S [--processing] [--playing]
#include "bench_support.h"

#include "platform/webrtc/audio_output.h"
#include "platform/webrtc/capture_sources.h"
#include "platform/webrtc/captured_track.h"
#include "platform/webrtc/media_sample.h"

#include <gst/app/gstappsrc.h>

#include <QCoreApplication>
#include <QCommandLineParser>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace corvane;

namespace {

// 10 ms of a sound with a voice's pitch and overtones, in the output's stereo format.
GstBuffer *playedChunk(qint64 &index)
{
    std::vector<qint16> samples(480 * 2);
    for (std::size_t i = 0; i < 480; ++i, ++index) {
        const double t = double(index) / 48000.0;
        double value = 0;
        for (int harmonic = 1; harmonic <= 6; ++harmonic)
            value += std::sin(2 * std::numbers::pi * 140.0 * harmonic * t) / harmonic;
        samples[i * 2] = samples[i * 2 + 1] = qint16(6000.0 * value);
    }
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, samples.size() * sizeof(qint16), nullptr);
    gst_buffer_fill(buffer, 0, samples.data(), samples.size() * sizeof(qint16));
    return buffer;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("measured seconds"),
                                           QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption processingOption(QStringLiteral("processing"), QStringLiteral("voice processing on"));
    const QCommandLineOption playingOption(QStringLiteral("playing"), QStringLiteral("play a voice-like sound"));
    parser.addOptions({secondsOption, processingOption, playingOption});
    parser.process(application);
    const int seconds = parser.value(secondsOption).toInt();
    const bool processing = parser.isSet(processingOption);
    const bool playing = parser.isSet(playingOption);

    webrtc::CaptureSource source = webrtc::fakeMicrophone();
    source.voiceProcessing = processing;
    const std::shared_ptr<webrtc::CapturedTrack> track = webrtc::CapturedTrack::create(source);
    auto sent = std::make_shared<std::atomic<int>>(0);
    const auto subscription = track->sendSamples()->subscribe([sent](const webrtc::MediaSample &) { ++*sent; });
    bool started = false;
    [](std::shared_ptr<webrtc::CapturedTrack> starting, bool &done) -> QCoro::Task<> {
        co_await starting->start();
        done = true;
    }(track, started);

    std::unique_ptr<webrtc::AudioOutput::Input> played;
    qint64 playedIndex = 0;
    QElapsedTimer playClock;
    QTimer pace;
    if (playing) {
        played = webrtc::AudioOutput::addInput();
        playClock.start();
        QObject::connect(&pace, &QTimer::timeout, [&] {
            while (playedIndex < playClock.elapsed() * 48)
                gst_app_src_push_buffer(GST_APP_SRC(played->source()), playedChunk(playedIndex));
        });
        pace.start(10);
    }

    if (!bench::runUntil([&] { return started; }, 10000)) {
        std::fprintf(stderr, "the microphone did not start\n");
        return 1;
    }
    // Two seconds to settle, then the measured window.
    bench::runFor(2000);
    const int sentBefore = *sent;
    const double cpuBefore = bench::cpuSeconds();
    QElapsedTimer window;
    window.start();
    bench::runFor(seconds * 1000);
    const double elapsed = double(window.elapsed()) / 1000.0;
    const double cpu = 100.0 * (bench::cpuSeconds() - cpuBefore) / elapsed;
    std::printf("processing=%d playing=%d seconds=%.1f cpu=%.2f buffers=%d load=%.2f\n", processing ? 1 : 0,
                playing ? 1 : 0, elapsed, cpu, *sent - sentBefore, bench::loadAverage());
    return 0;
}
