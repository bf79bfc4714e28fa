// Who is speaking: the level a track's sound is read at, and how levels become a
// speaking state that neither flickers between words nor shows a muted participant.
#include "media_fixtures.h"

#include "platform/webrtc/audio_level.h"
#include "services/speaking_watch.h"

#include <QTest>

#include <cmath>
#include <functional>

namespace corvane {

using namespace webrtc;

class TestSpeaking : public QObject {
    Q_OBJECT

private slots:
    void levelsBecomeASteadySpeakingState_data();
    void levelsBecomeASteadySpeakingState();
    void mutedNeverSpeaks();
    void meterReadsWhatTheTrackCarries();
};

void TestSpeaking::levelsBecomeASteadySpeakingState_data()
{
    QTest::addColumn<QList<double>>("levels");
    // The state after each reading: 1 speaking, 0 not.
    QTest::addColumn<QString>("states");

    const auto quiet = [](int readings) { return QList<double>(readings, -70.0); };
    QTest::newRow("a voice turns it on at once") << (QList<double>{-70, -40}) << "01";
    QTest::newRow("between the thresholds it does not turn on") << (QList<double>{-48, -48, -48}) << "000";
    QTest::newRow("a pause shorter than the hold keeps it on")
        << (QList<double>{-40} + quiet(7) + QList<double>{-40}) << "1" + QString(7, u'1') + "1";
    QTest::newRow("the hold's end turns it off") << (QList<double>{-40} + quiet(8)) << "1" + QString(7, u'1') + "0";
    QTest::newRow("a level between the thresholds starts the hold again")
        << (QList<double>{-40} + quiet(5) + QList<double>{-48} + quiet(8))
        << "1" + QString(5, u'1') + "1" + QString(7, u'1') + "0";
}

void TestSpeaking::levelsBecomeASteadySpeakingState()
{
    QFETCH(QList<double>, levels);
    QFETCH(QString, states);
    SpeakingDetector detector;
    QString seen;
    for (const double level : levels) {
        const bool was = detector.speaking();
        const bool changed = detector.feed(level);
        QCOMPARE(changed, detector.speaking() != was);
        seen += detector.speaking() ? u'1' : u'0';
    }
    QCOMPARE(seen, states);
}

void TestSpeaking::mutedNeverSpeaks()
{
    SpeakingDetector detector;
    QVERIFY(detector.feed(-30));
    // Off at once, without waiting out the hold.
    QVERIFY(detector.setMuted(true));
    QVERIFY(!detector.speaking());
    QVERIFY(!detector.feed(-20));
    QVERIFY(!detector.speaking());
    QVERIFY(!detector.setMuted(false));
    QVERIFY(detector.feed(-30));
}

void TestSpeaking::meterReadsWhatTheTrackCarries()
{
    CaptureSource tone;
    tone.kind = QStringLiteral("audio");
    tone.deviceId = QStringLiteral("tone");
    tone.description = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.5 samplesperbuffer=480");
    // What reaches the meter unchanged; the processor would shape it.
    tone.voiceProcessing = false;
    QString failure;
    const auto track = test::startTrack(tone, &failure);
    QVERIFY2(track, qPrintable(failure));
    AudioLevelMeter meter(track);

    // Each look takes the level away: look afresh, each time over five more of the
    // track's 10 ms buffers (a muted track's are silent), until a reading fits (QTRY
    // would read once more after it fits).
    const test::SampleWatch buffers(track->previewSamples());
    const auto settles = [&meter, &buffers](const std::function<bool(double)> &fits) {
        int lookedAt = buffers.total();
        return QTest::qWaitFor(
            [&] {
                if (buffers.total() < lookedAt + 5)
                    return false;
                lookedAt = buffers.total();
                return fits(meter.takeLevelDb());
            },
            10000);
    };
    // A sine of half the full scale: RMS 20 log10(0.5 / sqrt 2) dBFS.
    const double expectedDb = 20 * std::log10(0.5 / std::sqrt(2.0));
    QVERIFY(settles([expectedDb](double db) { return std::abs(db - expectedDb) < 0.3; }));
    QCOMPARE(AudioLevelMeter::meterFraction(expectedDb), (60 + expectedDb) / 60);

    track->setEnabled(false);
    QVERIFY(settles([](double db) { return db == AudioLevelMeter::silenceDb; }));
    QCOMPARE(AudioLevelMeter::meterFraction(AudioLevelMeter::silenceDb), 0.0);
    QCOMPARE(test::finish(track->stop()), QString());
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestSpeaking)
#include "test_speaking.moc"
