// VideoRenderer drawing into a QML VideoOutput on a real display: whatever size the
// copies get for the view, every colour of the picture must land where it belongs.

#include "media_fixtures.h"

#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/video_renderer.h"
#include "support/picture_track.h"
#include "support/ui_window.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVideoSink>
#include <QtTest>

#include <memory>

namespace corvane {

using namespace webrtc;

namespace {

// test::quadrantPicture's quadrants as drawn.
const std::array<QColor, 4> quadrantColours{QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255),
                                            QColor(255, 255, 0)};

} // namespace

// Sends one four-coloured picture through the renderer for each source and view size, then
// compares a grab of the window with the colours expected. The data function supplies the size
// pairs, and the test builds a fresh QML window, renderer, track and stream for each. The sink,
// target size and stream are set before the single picture is delivered, so all that appears comes
// from that one sample. The grab is repeated until each sampled point matches or time runs out.
class TestVideoRendererUi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void coloursStayInTheirQuadrants_data();
    void coloursStayInTheirQuadrants();
};

void TestVideoRendererUi::initTestCase()
{
    // When this check fails, Qt Test skips the test functions, so no window is opened without a
    // working runtime.
    QVERIFY2(initialize().ok(), qPrintable(initialize().problem));
}

void TestVideoRendererUi::coloursStayInTheirQuadrants_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("view");
    // The first three are copied smaller for the view, the others at full size. At the
    // heights the views alone ask for, Qt sheared the colours of all but the 574 wide.
    QTest::newRow("976 wide view") << QSize(1280, 720) << QSize(976, 549);
    QTest::newRow("480 wide view") << QSize(1280, 720) << QSize(480, 270);
    QTest::newRow("574 wide view") << QSize(1280, 720) << QSize(574, 323);
    // Same view as the 480 wide row, but the source already has that size, so the two rows differ
    // only in whether the copy is scaled.
    QTest::newRow("full size, 270 rows") << QSize(480, 270) << QSize(480, 270);
    QTest::newRow("full size, odd") << QSize(321, 241) << QSize(321, 241);
}

void TestVideoRendererUi::coloursStayInTheirQuadrants()
{
    QFETCH(QSize, source);
    QFETCH(QSize, view);

    // Declared before the window so that it is destroyed after it.
    QQmlEngine engine;
    QString errors;
    const std::unique_ptr<QQuickWindow> window =
        test::createWindow(engine,
                           QStringLiteral("import QtQuick\nimport QtMultimedia\n"
                                          "Window { width: %1; height: %2; color: 'black'\n"
                                          "  VideoOutput {\n"
                                          "    objectName: 'view'; anchors.fill: parent; fillMode: VideoOutput.Stretch\n"
                                          "  }\n"
                                          "}")
                               .arg(view.width())
                               .arg(view.height())
                               .toUtf8(),
                           errors);
    QVERIFY2(window, qPrintable(errors));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *output = window->findChild<QQuickItem *>(QStringLiteral("view"));
    QVERIFY(output);

    VideoRenderer renderer;
    QCOMPARE(test::finish(renderer.initialize()), QString());
    // The item is held as a plain QQuickItem, so its sink is read by property name; a failed
    // conversion gives null.
    renderer.setVideoSink(output->property("videoSink").value<QVideoSink *>());
    QVERIFY(renderer.videoSink());
    // The view is in logical pixels and the target in physical ones: 480x270 at a ratio of 2
    // becomes 960x540.
    renderer.setTargetSize(view * window->devicePixelRatio());
    const auto track = std::make_shared<test::PictureTrack>();
    const StreamPtr stream = std::make_shared<MediaStream>(QStringLiteral("pictures"));
    stream->addTrack(track);
    renderer.setSourceStream(stream);
    // The sample is handed on as a raw pointer, so this owner has to outlive the delivery.
    const test::SamplePtr picture = test::quadrantPicture(source);
    QVERIFY(picture);
    track->samples->deliver(MediaSample{picture.get(), 0});

    // Points all over each quadrant, off its edges: a shear shows lower down.
    QList<QPoint> points;
    QList<QColor> colours;
    // Stretch fills the view, so colours change at its middle. QSize division rounds: 976x549
    // gives 488x275, with columns at 81 to 406 and rows at 45 to 229 in the first quadrant.
    const QSize quadrant = view / 2;
    for (int index = 0; index < 4; ++index) {
        const QPoint origin((index % 2) * quadrant.width(), (index / 2) * quadrant.height());
        for (int row = 1; row <= 5; ++row) {
            for (int column = 1; column <= 5; ++column) {
                points.append(origin + QPoint(quadrant.width() * column / 6, quadrant.height() * row / 6));
                colours.append(quadrantColours[size_t(index)]);
            }
        }
    }
    QImage shot;
    QString mismatch;
    // Stops at the first wrong point. The grab and the message live outside the lambda, so those
    // of the last failed try remain for the report.
    const auto matches = [&] {
        shot = window->grabWindow();
        for (qsizetype i = 0; i < points.size(); ++i) {
            const QColor seen = shot.pixelColor(points[i]);
            if (!test::coloursNear(seen, colours[i])) {
                mismatch = QStringLiteral("at %1,%2: %3, not %4")
                               .arg(points[i].x())
                               .arg(points[i].y())
                               .arg(seen.name(), colours[i].name());
                return false;
            }
        }
        return true;
    };
    const bool matched = QTest::qWaitFor(matches, 5000);
    // Saved before the check, because a failing QVERIFY2 returns at once.
    test::saveScreenshot(shot, QStringLiteral("renderer-") + test::dataTagForFileName());
    QVERIFY2(matched, qPrintable(mismatch));
}

} // namespace corvane

QTEST_MAIN(corvane::TestVideoRendererUi)
#include "test_video_renderer_ui.moc"
