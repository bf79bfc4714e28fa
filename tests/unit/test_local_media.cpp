// The one capture of camera and microphone per conference service, with fake devices.
#include "platform/webrtc/media_devices.h"
#include "services/mediasoup_service.h"
#include "support/run_task.h"

#include <QTest>

namespace corvane {

// Each test makes its own service and lets test::runTask run a coroutine to its end, then reads
// either the value or the failure text from the outcome.
class TestLocalMedia : public QObject {
    Q_OBJECT

private slots:
    void oneCapturePerService();
    void overlappingPreviewsShareTheCapture();
    void disconnectReleasesAndAllowsANewCapture();
    void switchesFollowTheTracks();
    void failedCaptureStoresNothing();

private:
    // Shared by every test but the failing one, so each test that captures ends with the service
    // disconnected.
    webrtc::MediaDevices _devices{webrtc::FakeMedia::Working};
    // No test here joins a room, so the address only fills the configuration.
    const SignalServerConfig _config{QUrl(QStringLiteral("http://127.0.0.1:1")), {}};
};

void TestLocalMedia::oneCapturePerService()
{
    MediasoupService service(_config, &_devices);
    const auto first = test::runTask(service.prepareLocalPreview());
    QVERIFY2(first.value && *first.value, qPrintable(first.failure));
    QCOMPARE((*first.value)->audioTracks().size(), 1);
    QCOMPARE((*first.value)->videoTracks().size(), 1);
    QCOMPARE(service.localStream(), *first.value);
    QVERIFY(service.cameraEnabled());
    QVERIFY(service.isMicrophoneEnabled());

    const auto second = test::runTask(service.prepareLocalPreview());
    // The very same stream is expected, not a second one with equal tracks.
    QCOMPARE(*second.value, *first.value);
    service.disconnect();
}

void TestLocalMedia::overlappingPreviewsShareTheCapture()
{
    MediasoupService service(_config, &_devices);
    // The coroutine reaches the service through the lambda's capture, so the lambda needs a name:
    // a temporary one would be gone before the task had finished.
    auto both = [&service]() -> QCoro::Task<bool> {
        // A QCoro task starts running when it is called, so both previews are under way before the
        // first is awaited.
        QCoro::Task<webrtc::StreamPtr> first = service.prepareLocalPreview();
        QCoro::Task<webrtc::StreamPtr> second = service.prepareLocalPreview();
        const webrtc::StreamPtr a = co_await std::move(first);
        const webrtc::StreamPtr b = co_await std::move(second);
        co_return a && a == b && a == service.localStream();
    };
    const auto outcome = test::runTask(both());
    QVERIFY2(outcome.value && *outcome.value, qPrintable(outcome.failure));
    service.disconnect();
}

void TestLocalMedia::disconnectReleasesAndAllowsANewCapture()
{
    MediasoupService service(_config, &_devices);
    const webrtc::StreamPtr first = *test::runTask(service.prepareLocalPreview()).value;
    // Held apart from the service, so that the track can still be asked about after the service
    // has let go of the stream.
    const webrtc::TrackPtr camera = first->videoTracks().first();
    service.disconnect();
    QVERIFY(!service.localStream());
    QTRY_VERIFY(camera->isStopped());

    const auto again = test::runTask(service.prepareLocalPreview());
    QVERIFY2(again.value && *again.value, qPrintable(again.failure));
    // The old stream is still held in first, so a new one cannot pass for it by reusing its
    // address.
    QVERIFY(*again.value != first);
    service.disconnect();
}

void TestLocalMedia::switchesFollowTheTracks()
{
    MediasoupService service(_config, &_devices);
    // Before a capture there is no track, and the microphone counts as off.
    QVERIFY(!service.isMicrophoneEnabled());
    const webrtc::StreamPtr stream = *test::runTask(service.prepareLocalPreview()).value;

    // Switching off disables the track within the same stream, so service and track must agree.
    QVERIFY(test::runTask(service.setMicrophoneEnabled(false)).value);
    QVERIFY(!service.isMicrophoneEnabled());
    QVERIFY(!stream->audioTracks().first()->enabled());

    QVERIFY(test::runTask(service.setCameraEnabled(false)).value);
    QVERIFY(!service.cameraEnabled());
    QVERIFY(!stream->videoTracks().first()->enabled());
    QVERIFY(test::runTask(service.setCameraEnabled(true)).value);
    QVERIFY(service.cameraEnabled());
    service.disconnect();
    // Without a stream the camera counts as off.
    QVERIFY(test::runTask(service.setCameraEnabled(true)).value);
    QVERIFY(!service.cameraEnabled());
}

void TestLocalMedia::failedCaptureStoresNothing()
{
    // Devices of its own, set to report that none is found; the failure must leave no stream
    // behind.
    webrtc::MediaDevices missing(webrtc::FakeMedia::NotFound);
    MediasoupService service(_config, &missing);
    const auto outcome = test::runTask(service.prepareLocalPreview());
    QVERIFY2(outcome.failure.startsWith(QStringLiteral("Unable to getUserMedia: NotFoundError")),
             qPrintable(outcome.failure));
    QVERIFY(!service.localStream());
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestLocalMedia)
#include "test_local_media.moc"
