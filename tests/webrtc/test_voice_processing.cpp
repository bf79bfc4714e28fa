// The microphone's echo canceller against a known echo: what the app plays comes back
// into the microphone, later and quieter, with nobody speaking near it. Whatever the
// track then sends is echo that got through.
#include "media_fixtures.h"

#include "platform/webrtc/audio_level.h"
#include "platform/webrtc/audio_output.h"
#include "platform/webrtc/gst_util.h"

#include <gst/app/gstappsrc.h>

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <cmath>
#include <numbers>

namespace corvane {

using namespace webrtc;

namespace {

constexpr int rate = 48000;
constexpr int chunkSamples = rate / 100; // 10 ms, what a sound card hands over
constexpr int echoDelaySamples = rate * 60 / 1000;
constexpr double echoGain = 0.5;

// A voice-like far end, the same on every run: a buzz at a gliding pitch with its
// overtones, cut into syllables and pauses, with a little breath noise.
class FarEndVoice {
public:
    qint16 next()
    {
        const double t = double(_index++) / rate;
        const double pitch = 130.0 + 40.0 * std::sin(2 * std::numbers::pi * 0.7 * t);
        _phase += 2 * std::numbers::pi * pitch / rate;
        double buzz = 0;
        for (int harmonic = 1; harmonic <= 8; ++harmonic)
            buzz += std::sin(harmonic * _phase) / harmonic;
        _seed = _seed * 1664525u + 1013904223u;
        const double noise = double(_seed >> 8) / double(1u << 24) - 0.5;
        const bool pause = std::fmod(t, 2.5) > 2.0;
        const double syllable = pause ? 0.0 : std::fabs(std::sin(2 * std::numbers::pi * 2.0 * t));
        return qint16(std::lround(9000.0 * syllable * (buzz + 0.2 * noise)));
    }

private:
    qint64 _index = 0;
    double _phase = 0;
    quint32 _seed = 12345;
};

GstBuffer *bufferOf(const std::vector<qint16> &samples)
{
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, samples.size() * sizeof(qint16), nullptr);
    gst_buffer_fill(buffer, 0, samples.data(), samples.size() * sizeof(qint16));
    return buffer;
}

// Mean square of one sample's sound, in 16-bit units.
double meanSquare(GstSample *sample)
{
    return 32768.0 * 32768.0 * std::pow(10.0, AudioLevelMeter::levelDb(sample) / 10);
}

} // namespace

class TestVoiceProcessing : public QObject {
    Q_OBJECT

private slots:
    void echoIsTakenOutOfWhatIsSent_data();
    void echoIsTakenOutOfWhatIsSent();
};

void TestVoiceProcessing::echoIsTakenOutOfWhatIsSent_data()
{
    QTest::addColumn<bool>("processing");
    QTest::addColumn<int>("settleSeconds");
    QTest::addColumn<double>("lowestErleDb");
    QTest::addColumn<double>("highestErleDb");

    // Without the processor, the echo leaves as it came: the measurement itself adds nothing.
    QTest::newRow("without processing") << false << 1 << -1.0 << 1.0;
    // The canceller needs some seconds of far-end speech to find the echo's path.
    QTest::newRow("with processing") << true << 12 << 20.0 << 1000.0;
}

void TestVoiceProcessing::echoIsTakenOutOfWhatIsSent()
{
    QFETCH(bool, processing);
    QFETCH(int, settleSeconds);
    QFETCH(double, lowestErleDb);
    QFETCH(double, highestErleDb);
    constexpr int measureSeconds = 5; // two whole rounds of syllables and pauses

    std::unique_ptr<AudioOutput::Input> played = AudioOutput::addInput();
    CaptureSource microphone;
    microphone.kind = QStringLiteral("audio");
    microphone.deviceId = QStringLiteral("echo");
    microphone.description = QStringLiteral("appsrc name=echo is-live=true format=time do-timestamp=true "
                                            "caps=audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1");
    microphone.voiceProcessing = processing;
    auto track = CapturedTrack::create(microphone);

    // The room: whatever the output plays reaches the microphone later and quieter. The
    // echo is made of the mix itself, so a late push on a busy machine that the mixer
    // drops is missing from both alike.
    struct Room {
        ElementPtr microphone;
        std::vector<qint16> delayLine = std::vector<qint16>(echoDelaySamples, 0);
        std::size_t at = 0;
        std::atomic<bool> measuring = false;
        std::mutex mutex;
        double echoEnergy = 0;
        qint64 echoSamples = 0;
        double sentPowers = 0;
        int sentBuffers = 0;
    };
    auto room = std::make_shared<Room>();
    room->microphone.reset(gst_bin_get_by_name(GST_BIN(track->pipeline()), "echo"));
    QVERIFY(room->microphone);
    const ElementPtr mix(gst_bin_get_by_name(GST_BIN(AudioOutput::pipeline()), "split"));
    QVERIFY(mix);
    const PadPtr mixed(gst_element_get_static_pad(mix.get(), "sink"));
    gst_pad_add_probe(
        mixed.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            Room &room = **static_cast<std::shared_ptr<Room> *>(data);
            GstMapInfo map;
            GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
                return GST_PAD_PROBE_OK;
            const auto *stereo = reinterpret_cast<const qint16 *>(map.data);
            std::vector<qint16> echo(map.size / (2 * sizeof(qint16)));
            double energy = 0;
            for (std::size_t i = 0; i < echo.size(); ++i) {
                echo[i] = qint16(std::lround(echoGain * room.delayLine[room.at]));
                room.delayLine[room.at] = stereo[i * 2];
                room.at = (room.at + 1) % room.delayLine.size();
                energy += double(echo[i]) * echo[i];
            }
            gst_buffer_unmap(buffer, &map);
            if (room.measuring) {
                std::lock_guard lock(room.mutex);
                room.echoEnergy += energy;
                room.echoSamples += qint64(echo.size());
            }
            gst_app_src_push_buffer(GST_APP_SRC(room.microphone.get()), bufferOf(echo));
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<Room>(room), [](gpointer data) { delete static_cast<std::shared_ptr<Room> *>(data); });
    const auto subscription = track->sendSamples()->subscribe([room](const MediaSample &sample) {
        if (!room->measuring)
            return;
        const double power = meanSquare(sample.sample);
        std::lock_guard lock(room->mutex);
        room->sentPowers += power;
        ++room->sentBuffers;
    });

    // The far end speaks in real time; a late tick on a busy machine catches up.
    FarEndVoice voice;
    const int settleChunks = settleSeconds * 100;
    const int lastChunk = (settleSeconds + measureSeconds) * 100;
    int pushed = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    connect(&pace, &QTimer::timeout, this, [&] {
        const qint64 due = std::min<qint64>(clock.elapsed() / 10, lastChunk);
        for (; pushed < due; ++pushed) {
            std::vector<qint16> far(chunkSamples * 2);
            for (int i = 0; i < chunkSamples; ++i)
                far[std::size_t(i) * 2] = far[std::size_t(i) * 2 + 1] = voice.next();
            gst_app_src_push_buffer(GST_APP_SRC(played->source()), bufferOf(far));
        }
        room->measuring = pushed >= settleChunks && pushed < lastChunk;
    });
    pace.start(10);

    QCOMPARE(test::finish(track->start()), QString());
    QTRY_VERIFY_WITH_TIMEOUT(pushed >= lastChunk, (settleSeconds + measureSeconds + 60) * 1000);
    pace.stop();
    room->measuring = false;
    QCOMPARE(test::finish(track->stop()), QString());

    std::lock_guard lock(room->mutex);
    QVERIFY2(room->sentBuffers > measureSeconds * 50, qPrintable(QStringLiteral("%1 buffers").arg(room->sentBuffers)));
    QVERIFY(room->echoSamples > measureSeconds * rate / 2);
    const double echoPower = room->echoEnergy / double(room->echoSamples);
    const double sentPower = room->sentPowers / room->sentBuffers;
    const double erleDb = 10 * std::log10(echoPower / std::max(sentPower, 1e-3));
    qInfo("echo return loss enhancement %.1f dB", erleDb);
    QVERIFY2(erleDb >= lowestErleDb && erleDb <= highestErleDb, qPrintable(QString::number(erleDb, 'f', 1)));
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestVoiceProcessing)
#include "test_voice_processing.moc"
