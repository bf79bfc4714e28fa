// Screen capture with real devices (FakeMedia::Off): ximagesrc on the X display the
// test command provides. Wayland's portal flow: test_screencast_portal.

#include "media_fixtures.h"

#include "platform/webrtc/media_stream.h"

#include <QtTest>

namespace corvane {

using namespace webrtc;

class TestScreenCapture : public QObject {
    Q_OBJECT

private slots:
    void capturesTheX11Screen();
};

void TestScreenCapture::capturesTheX11Screen()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display (run under xvfb-run)");
    MediaDevices devices(FakeMedia::Off);
    const auto outcome = test::runTask(devices.getDisplayMedia(test::json(R"({"audio": false, "video": true})")));
    QVERIFY2(outcome.value, qPrintable(outcome.failure));
    const QList<TrackPtr> tracks = (*outcome.value)->tracks();
    QCOMPARE(tracks.size(), 1);
    const QJsonObject settings = tracks.first()->settings();
    QCOMPARE(settings.value(QLatin1String("displaySurface")).toString(), QStringLiteral("monitor"));
    QVERIFY(settings.value(QLatin1String("width")).toInt() > 0);
    QCOMPARE(settings.value(QLatin1String("frameRate")).toDouble(), 30.0);
    // A still screen still yields pictures: no damage tracking.
    test::SampleWatch pictures(tracks.first()->previewSamples());
    QTRY_VERIFY(pictures.total() >= 10);
    QCOMPARE(test::finish(tracks.first()->stop()), QString());
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestScreenCapture)
#include "test_screen_capture.moc"
