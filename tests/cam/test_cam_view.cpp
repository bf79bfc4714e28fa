// The video tile's decisions without a screen: which rotation a picture gets, the
// boxes it is laid out in, how it is scaled, and the overlay's visibility.
#include "platform/async/console.h"
#include "presentation/cam/cam_video_surface.h"
#include "presentation/cam/cam_view_model.h"
#include "platform/webrtc/video_renderer.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <limits>

namespace corvane {

namespace {

// Collects the console lines written while it lives.
class ConsoleCapture {
public:
    // Sends console output to an unnamed temporary file, which the system removes once it is
    // closed.
    ConsoleCapture() : _file(std::tmpfile()) { setConsoleStream(_file); }
    // Captures must not nest: the stream goes back to stdout and not to whatever was set before,
    // so an inner capture that ends would also end the outer one's collecting.
    ~ConsoleCapture()
    {
        // The stream is switched back before the file is closed, otherwise the next console line
        // would be written to a closed file.
        setConsoleStream(stdout);
        std::fclose(_file);
    }
    // A copy would close the same file a second time.
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    // Rereads the file from its start on each call, so the result is cumulative: lines seen by an
    // earlier call are returned again, and a test compares totals rather than increments.
    QStringList lines() const
    {
        // C demands a flush or a repositioning between writing to a stream and reading from it.
        std::fflush(_file);
        std::rewind(_file);
        QByteArray bytes;
        char buffer[512];
        // Reads blocks of up to 512 bytes until one comes back empty. The bytes are joined first
        // and decoded afterwards, since a multi-byte character such as the arrows in the rotation
        // line may straddle two blocks.
        while (const size_t read = std::fread(buffer, 1, sizeof buffer, _file))
            bytes.append(buffer, static_cast<qsizetype>(read));
        // Back to the end, so that lines written after this call are appended.
        std::fseek(_file, 0, SEEK_END);
        // The last line ends in a newline, which would otherwise yield an empty extra entry and
        // make the count one too high.
        return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    FILE *_file;
};

// Stands in for a side length that is not a number in the layout rows.
constexpr qreal nan = std::numeric_limits<qreal>::quiet_NaN();

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name, which then runs once per row and fetches its columns by
// name and type.
class TestCamView : public QObject {
    Q_OBJECT

    using VideoLayout = CamVideoSurface::VideoLayout;

private slots:
    void effectiveRotation_data();
    void effectiveRotation();
    void rotationConsoleLine_data();
    void rotationConsoleLine();

    void fromSourceDimensions_data();
    void fromSourceDimensions();
    void chooseRule_data();
    void chooseRule();
    void geometry_data();
    void geometry();

    void rotationIsDecidedOncePerFrameValue();
    void sizeChangesDoNotDecideTheRotationAgain();
    void sinkGoesWithTheRenderer();
    void rendererIsToldTheTextureInDevicePixels_data();
    void rendererIsToldTheTextureInDevicePixels();

    void toggleControls();
    void controlsInitiallyVisibleAppliesOnlyWhileBuilt();
};

// The rows pin down the order of the decision: choose the frame's rotation or the announced one,
// reduce it to 0 to 359 degrees, then drop a quarter turn if the frame is already taller than
// wide.
void TestCamView::effectiveRotation_data()
{
    QTest::addColumn<int>("signalled");
    QTest::addColumn<int>("frameRotation");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<qreal>("height");
    QTest::addColumn<int>("applied");

    QTest::newRow("signalled used when the frame says 0") << 90 << 0 << true << 640.0 << 480.0 << 90;
    QTest::newRow("portrait frame is already upright") << 90 << 0 << true << 480.0 << 640.0 << 0;
    // The quarter turn is dropped on a portrait frame even when it comes from the frame itself and
    // not from the fallback.
    QTest::newRow("portrait frame with its own quarter turn") << 0 << 270 << false << 480.0 << 640.0 << 0;
    QTest::newRow("frame rotation wins over signalled") << 90 << 270 << true << 640.0 << 480.0 << 270;
    QTest::newRow("no fallback ignores signalled") << 90 << 0 << false << 640.0 << 480.0 << 0;
    // Negative angles wrap upwards: -90 + 360 = 270.
    QTest::newRow("negative frame rotation") << 0 << -90 << false << 640.0 << 480.0 << 270;
    // One full turn too many: 450 - 360 = 90.
    QTest::newRow("signalled beyond a turn") << 450 << 0 << true << 640.0 << 480.0 << 90;
    // Adding a single turn would still leave a negative angle here; it takes two: -630 + 720 = 90.
    QTest::newRow("signalled far below zero") << -630 << 0 << true << 640.0 << 480.0 << 90;
    // A half turn does not exchange the sides, so the portrait shape says nothing about whether it
    // was already applied.
    QTest::newRow("half turn on a portrait frame") << 0 << 180 << false << 480.0 << 640.0 << 180;
    QTest::newRow("odd angle kept on a portrait frame") << 45 << 0 << true << 480.0 << 640.0 << 45;
    // Portrait means strictly taller than wide; equal sides do not count.
    QTest::newRow("square frame keeps its quarter turn") << 90 << 0 << true << 500.0 << 500.0 << 90;
    // A width of 0 is less than 640, yet such a frame must not pass for portrait: its size is not
    // known.
    QTest::newRow("unknown size keeps the quarter turn") << 90 << 0 << true << 0.0 << 640.0 << 90;
}

void TestCamView::effectiveRotation()
{
    QFETCH(int, signalled);
    QFETCH(int, frameRotation);
    QFETCH(bool, fallback);
    QFETCH(qreal, width);
    QFETCH(qreal, height);
    QFETCH(int, applied);

    // Keeps the decision's console line out of the test output and makes it countable.
    ConsoleCapture console;
    QCOMPARE(VideoLayout::effectiveRotation(signalled, frameRotation, fallback, width, height), applied);
    // One line is written per decision, whichever branch was taken.
    QCOMPARE(console.lines().size(), 1);
}

void TestCamView::rotationConsoleLine_data()
{
    QTest::addColumn<int>("signalled");
    QTest::addColumn<int>("frameRotation");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<QString>("line");

    // The line shows the announced angle after reduction, 90 and not 450, while the frame's own 0
    // stays visible beside the result.
    QTest::newRow("fallback taken") << 450 << 0 << true
        << QStringLiteral("CamView Rotation Logic 🔄 | WebRTC Metadata: 0 | Signaling Fallback: 90 | "
                          "MissingFallbackFlag: true | Applied Result => 90");
    // Both angles are reduced from -90 to 270 before printing, and with the flag off the result
    // comes from the frame.
    QTest::newRow("reduced values, no fallback") << -90 << -90 << false
        << QStringLiteral("CamView Rotation Logic 🔄 | WebRTC Metadata: 270 | Signaling Fallback: 270 | "
                          "MissingFallbackFlag: false | Applied Result => 270");
}

void TestCamView::rotationConsoleLine()
{
    QFETCH(int, signalled);
    QFETCH(int, frameRotation);
    QFETCH(bool, fallback);
    QFETCH(QString, line);

    ConsoleCapture console;
    // A landscape frame, so that the quarter turns of the rows are applied and not dropped as
    // already upright. The return value is covered by the previous test.
    VideoLayout::effectiveRotation(signalled, frameRotation, fallback, 640, 480);
    // Comparing whole lists checks the text and, at once, that nothing else was written.
    QCOMPARE(console.lines(), QStringList{line});
}

// The frame is the upright box the viewer sees, as high as the offered height; the texture is the
// same picture before it is turned. They differ just for quarter turns.
void TestCamView::fromSourceDimensions_data()
{
    QTest::addColumn<int>("rotation");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<qreal>("height");
    QTest::addColumn<qreal>("available");
    QTest::addColumn<QSizeF>("frame");
    QTest::addColumn<QSizeF>("texture");
    QTest::addColumn<qreal>("radians");

    // Upright, the picture is 480 wide and 640 high, so a height of 400 gives a width of 400 * 480
    // / 640 = 300. The texture keeps the unturned 4:3 shape, 400 x 300.
    QTest::newRow("quarter turn swaps the boxes") << 90 << 640.0 << 480.0 << 400.0
        << QSizeF(300, 400) << QSizeF(400, 300) << M_PI / 2;
    QTest::newRow("three quarters") << 270 << 640.0 << 480.0 << 400.0
        << QSizeF(300, 400) << QSizeF(400, 300) << 3 * M_PI / 2;
    QTest::newRow("upright") << 0 << 640.0 << 480.0 << 300.0 << QSizeF(400, 300) << QSizeF(400, 300) << 0.0;
    QTest::newRow("half turn keeps the sides") << 180 << 640.0 << 480.0 << 300.0
        << QSizeF(400, 300) << QSizeF(400, 300) << M_PI;
    // Sides are swapped for 90 and 270 degrees, not for angles in between.
    QTest::newRow("odd angle keeps the sides") << 45 << 640.0 << 480.0 << 300.0
        << QSizeF(400, 300) << QSizeF(400, 300) << M_PI / 4;
    // Sides of 0 count as 1, which avoids a division by zero and gives the ratio 1:1.
    QTest::newRow("0 x 0 frame is a square") << 0 << 0.0 << 0.0 << 300.0 << QSizeF(300, 300) << QSizeF(300, 300) << 0.0;
    QTest::newRow("negative and NaN sides count as 1") << 90 << -640.0 << nan << 300.0
        << QSizeF(300, 300) << QSizeF(300, 300) << M_PI / 2;
    // An offered height of 0 is laid out as 1, so the width is the bare ratio, 640 / 480.
    QTest::newRow("no height offered") << 0 << 640.0 << 480.0 << 0.0
        << QSizeF(640.0 / 480, 1) << QSizeF(640.0 / 480, 1) << 0.0;
}

void TestCamView::fromSourceDimensions()
{
    QFETCH(int, rotation);
    QFETCH(qreal, width);
    QFETCH(qreal, height);
    QFETCH(qreal, available);
    QFETCH(QSizeF, frame);
    QFETCH(QSizeF, texture);
    QFETCH(qreal, radians);

    const VideoLayout layout = VideoLayout::fromSourceDimensions(rotation, width, height, available);
    QCOMPARE(QSizeF(layout.frameWidth, layout.frameHeight), frame);
    QCOMPARE(QSizeF(layout.textureWidth, layout.textureHeight), texture);
    // QCOMPARE allows a small relative error between floating-point values, so the angle need not
    // match to the last bit.
    QCOMPARE(layout.rotationRadians, radians);
}

// Precedence from first to last: the explicit fit, portrait-aware contain, portrait-aware cover,
// the object fit. The aspect is width divided by height, so 0.75 is portrait and 1.5 landscape.
void TestCamView::chooseRule_data()
{
    QTest::addColumn<VideoFit::Rule>("fit");
    QTest::addColumn<bool>("portraitAwareContain");
    QTest::addColumn<bool>("portraitAwareCover");
    QTest::addColumn<VideoFit::Rule>("objectFit");
    QTest::addColumn<qreal>("aspect");
    QTest::addColumn<VideoFit::Rule>("rule");

    using enum VideoFit::Rule;
    // The other inputs would each give something else here: FitHeight from the portrait-aware
    // flags at 0.75, Cover from the object fit.
    QTest::newRow("explicit fit wins over everything") << Contain << true << true << Cover << 0.75 << Contain;
    QTest::newRow("explicit fit-height on a landscape picture") << FitHeight << false << false << Contain << 1.5 << FitHeight;
    QTest::newRow("portrait-aware contain, landscape") << Unset << true << false << Cover << 1.5 << Contain;
    QTest::newRow("portrait-aware contain, portrait") << Unset << true << false << Cover << 0.75 << FitHeight;
    // The order of the two flags shows with a landscape picture; for a portrait one both lead to
    // FitHeight.
    QTest::newRow("portrait-aware contain before cover") << Unset << true << true << Cover << 1.5 << Contain;
    QTest::newRow("portrait-aware cover, landscape") << Unset << false << true << Contain << 1.5 << Cover;
    QTest::newRow("portrait-aware cover, portrait") << Unset << false << true << Contain << 0.75 << FitHeight;
    // The limit itself, 1.0, belongs to landscape: FitHeight starts below it.
    QTest::newRow("a square counts as landscape") << Unset << false << true << Contain << 1.0 << Cover;
    QTest::newRow("object fit contain") << Unset << false << false << Contain << 0.75 << Contain;
    QTest::newRow("object fit cover") << Unset << false << false << Cover << 0.75 << Cover;
    QTest::newRow("any other object fit covers") << Unset << false << false << FitHeight << 0.75 << Cover;
}

void TestCamView::chooseRule()
{
    QFETCH(VideoFit::Rule, fit);
    QFETCH(bool, portraitAwareContain);
    QFETCH(bool, portraitAwareCover);
    QFETCH(VideoFit::Rule, objectFit);
    QFETCH(qreal, aspect);
    QFETCH(VideoFit::Rule, rule);

    QCOMPARE(CamVideoSurface::chooseRule(fit, portraitAwareContain, portraitAwareCover, objectFit, aspect), rule);
}

// The whole way from a frame value and the tile's inputs to what the view draws.
void TestCamView::geometry_data()
{
    QTest::addColumn<QSizeF>("source");
    QTest::addColumn<int>("frameRotation");
    QTest::addColumn<int>("signalled");
    QTest::addColumn<VideoFit::Rule>("objectFit");
    QTest::addColumn<VideoFit::Rule>("fit");
    QTest::addColumn<bool>("portraitAwareCover");
    QTest::addColumn<QSizeF>("available");
    QTest::addColumn<VideoFit::Rule>("rule");
    QTest::addColumn<QSizeF>("frame");
    QTest::addColumn<QSizeF>("output");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<qreal>("outputRotation");

    using enum VideoFit::Rule;
    // Height decides: 400 * 480 / 640 = 300 wide, which leaves 250 on either side of the 800.
    QTest::newRow("portrait-aware cover leaves bands beside a portrait picture")
        << QSizeF(480, 640) << 0 << 0 << Cover << Unset << true << QSizeF(800, 400)
        << FitHeight << QSizeF(300, 400) << QSizeF(300, 400) << 0 << 0.0;
    // Cover takes the larger of 800 / 640 = 1.25 and 400 / 480 = 0.83, so 640 x 480 grows to 800 x
    // 600 and overflows the height.
    QTest::newRow("portrait-aware cover fills with a landscape picture")
        << QSizeF(640, 480) << 0 << 0 << Cover << Unset << true << QSizeF(800, 400)
        << Cover << QSizeF(800, 600) << QSizeF(800, 600) << 0 << 0.0;
    // The rule is chosen from the turned picture: 640 x 480 becomes 480 x 640 with an aspect of
    // 0.75, hence FitHeight where the unturned shape would get Cover.
    QTest::newRow("signalled quarter turn makes the picture portrait")
        << QSizeF(640, 480) << 0 << 90 << Cover << Unset << true << QSizeF(800, 400)
        << FitHeight << QSizeF(300, 400) << QSizeF(300, 400) << 90 << 0.0;
    // Contain takes the smaller of 150 / 480 and 400 / 640, giving 150 x 200; FitHeight would give
    // 300 x 400.
    QTest::newRow("explicit contain wins over portrait-aware cover")
        << QSizeF(480, 640) << 0 << 0 << Cover << Contain << true << QSizeF(150, 400)
        << Contain << QSizeF(150, 200) << QSizeF(150, 200) << 0 << 0.0;
    QTest::newRow("contain letterboxes")
        << QSizeF(640, 480) << 0 << 0 << Contain << Unset << false << QSizeF(400, 400)
        << Contain << QSizeF(400, 300) << QSizeF(400, 300) << 0 << 0.0;
    QTest::newRow("cover crops")
        << QSizeF(640, 480) << 0 << 0 << Cover << Unset << false << QSizeF(400, 400)
        << Cover << QSizeF(400.0 * 4 / 3, 400) << QSizeF(400.0 * 4 / 3, 400) << 0 << 0.0;
    // The output has the upright sides, already swapped, and the orientation tells by how much the
    // picture is turned inside it.
    QTest::newRow("frame's own quarter turn fills a portrait box")
        << QSizeF(640, 480) << 90 << 0 << Contain << Unset << false << QSizeF(300, 400)
        << Contain << QSizeF(300, 400) << QSizeF(300, 400) << 90 << 0.0;
    QTest::newRow("three quarters")
        << QSizeF(640, 480) << 270 << 0 << Contain << Unset << false << QSizeF(300, 400)
        << Contain << QSizeF(300, 400) << QSizeF(300, 400) << 270 << 0.0;
    QTest::newRow("half turn")
        << QSizeF(640, 480) << 180 << 0 << Contain << Unset << false << QSizeF(400, 300)
        << Contain << QSizeF(400, 300) << QSizeF(400, 300) << 180 << 0.0;
    // Multiples of 90 go into the orientation. Another angle leaves that at 0 and is passed on as
    // the rotation of the item, with the sides unswapped.
    QTest::newRow("odd angle turns the item, not the output")
        << QSizeF(640, 480) << 30 << 0 << Contain << Unset << false << QSizeF(400, 300)
        << Contain << QSizeF(400, 300) << QSizeF(400, 300) << 0 << 30.0;
    // Laid out as 1 x 1, which Cover scales by the larger side of the space, 800.
    QTest::newRow("0 x 0 frame laid out as a square")
        << QSizeF(0, 0) << 0 << 0 << Cover << Unset << false << QSizeF(800, 400)
        << Cover << QSizeF(800, 800) << QSizeF(800, 800) << 0 << 0.0;
    QTest::newRow("no space")
        << QSizeF(640, 480) << 0 << 0 << Contain << Unset << false << QSizeF(0, 0)
        << Contain << QSizeF(0, 0) << QSizeF(0, 0) << 0 << 0.0;
}

void TestCamView::geometry()
{
    QFETCH(QSizeF, source);
    QFETCH(int, frameRotation);
    QFETCH(int, signalled);
    QFETCH(VideoFit::Rule, objectFit);
    QFETCH(VideoFit::Rule, fit);
    QFETCH(bool, portraitAwareCover);
    QFETCH(QSizeF, available);
    QFETCH(VideoFit::Rule, rule);
    QFETCH(QSizeF, frame);
    QFETCH(QSizeF, output);
    QFETCH(int, orientation);
    QFETCH(qreal, outputRotation);

    ConsoleCapture console;
    CamVideoSurface surface;
    // Switched on for all rows: it matters where the frame says 0, and the rows with a rotation of
    // their own show that it does not override them.
    surface.setUseSignalingRotationFallback(true);
    surface.setSignalledRotation(signalled);
    surface.setObjectFit(objectFit);
    surface.setFit(fit);
    surface.setPortraitAwareCover(portraitAwareCover);
    surface.setAvailableSize(available);
    surface.setFrame(source.width(), source.height(), frameRotation);

    QCOMPARE(surface.scalingRule(), rule);
    QCOMPARE(surface.frameSize(), frame);
    QCOMPARE(surface.outputSize(), output);
    QCOMPARE(surface.outputOrientation(), orientation);
    QCOMPARE(surface.outputRotation(), outputRotation);
}

void TestCamView::rotationIsDecidedOncePerFrameValue()
{
    // The first frame value is set before the capture starts, so its console line is not part of
    // the counts below.
    CamVideoSurface surface;
    surface.setAvailableSize(QSizeF(400, 300));
    surface.setFrame(640, 480, 0);

    ConsoleCapture console;
    QSignalSpy geometryChanged(&surface, &CamVideoSurface::geometryChanged);
    // A renderer notifies width, height and rotation together: one decision, one line.
    surface.setFrame(480, 640, 90);
    QCOMPARE(console.lines().size(), 1);
    // The new frame is taller than wide, so its quarter turn is dropped.
    QCOMPARE(surface.appliedRotation(), 0);
    QCOMPARE(geometryChanged.size(), 1);

    // An identical value causes neither a new decision nor a signal.
    surface.setFrame(480, 640, 90);
    QCOMPARE(console.lines().size(), 1);
    QCOMPARE(geometryChanged.size(), 1);

    // Announced rotation and the fallback switch belong to the decision as well.
    surface.setSignalledRotation(180);
    surface.setUseSignalingRotationFallback(true);
    // The count is cumulative: one line from the frame value, one from the announced rotation, one
    // from the switch. The announced rotation is decided anew although the fallback is still off
    // at that point.
    QCOMPARE(console.lines().size(), 3);
}

void TestCamView::sizeChangesDoNotDecideTheRotationAgain()
{
    CamVideoSurface surface;
    // The rotation is decided here, outside the capture.
    surface.setFrame(640, 480, 90);
    ConsoleCapture console;
    QSignalSpy geometryChanged(&surface, &CamVideoSurface::geometryChanged);

    surface.setAvailableSize(QSizeF(300, 400));
    surface.setAvailableSize(QSizeF(150, 200));
    QCOMPARE(console.lines().size(), 0);
    // Each new size changes the geometry and is signalled, though the rotation stays as it was.
    QCOMPARE(geometryChanged.size(), 2);
    // The box has the turned picture's own 3:4 shape, so Contain, Cover and FitHeight agree and
    // the surface's default rule does not matter.
    QCOMPARE(surface.frameSize(), QSizeF(150, 200));
    QCOMPARE(surface.appliedRotation(), 90);
}

void TestCamView::sinkGoesWithTheRenderer()
{
    webrtc::VideoRenderer first;
    webrtc::VideoRenderer second;
    QVideoSink sink;
    QVideoSink otherViewsSink;
    // On the heap, so that the test can destroy the surface while the renderers and sinks it
    // points to still live.
    auto surface = std::make_unique<CamVideoSurface>();
    surface->setVideoSink(&sink);
    surface->setRenderer(&first);
    QCOMPARE(first.videoSink(), &sink);

    // The renderer left behind must stop drawing into this view.
    surface->setRenderer(&second);
    QCOMPARE(first.videoSink(), nullptr);
    QCOMPARE(second.videoSink(), &sink);

    QVERIFY(first.targetSize().isEmpty());

    // Another view took the renderer over since: leaving must not take its sink away.
    second.setVideoSink(&otherViewsSink);
    // On destruction the surface clears the renderer's sink if it is still its own, and here it no
    // longer is.
    surface.reset();
    QCOMPARE(second.videoSink(), &otherViewsSink);
}

void TestCamView::rendererIsToldTheTextureInDevicePixels_data()
{
    QTest::addColumn<QSizeF>("source");
    QTest::addColumn<int>("frameRotation");
    QTest::addColumn<VideoFit::Rule>("objectFit");
    QTest::addColumn<QSizeF>("available");
    QTest::addColumn<qreal>("devicePixelRatio");
    QTest::addColumn<QSize>("target");

    using enum VideoFit::Rule;
    // Cover: the whole texture counts, cropped or not.
    QTest::newRow("pre-join tile") << QSizeF(1280, 720) << 0 << Cover << QSizeF(492, 307) << 1.0 << QSize(546, 307);
    // Unscaled, the texture is 307 high and 307 * 1280 / 720 = 545.8 wide, rounded to 546. At a
    // ratio of 2 it is 614 high and 1091.6 wide, rounded to 1092.
    QTest::newRow("pre-join tile, HiDPI") << QSizeF(1280, 720) << 0 << Cover << QSizeF(492, 307) << 2.0
                                          << QSize(1092, 614);
    // The upright box is 300 x 400, but the renderer delivers the picture before it is turned, so
    // it is told 400 x 300.
    QTest::newRow("quarter turn: the texture's own sides") << QSizeF(640, 480) << 90 << Contain << QSizeF(300, 400)
                                                           << 1.0 << QSize(400, 300);
    // The layout would make a square of a 0 x 0 frame; the renderer is told no size at all. The
    // comparison is exact, so this has to be the invalid QSize() and not 0 x 0.
    QTest::newRow("no frame yet") << QSizeF(0, 0) << 0 << Cover << QSizeF(492, 307) << 1.0 << QSize();
    QTest::newRow("not laid out yet") << QSizeF(1280, 720) << 0 << Cover << QSizeF(0, 0) << 1.0 << QSize();
}

void TestCamView::rendererIsToldTheTextureInDevicePixels()
{
    QFETCH(QSizeF, source);
    QFETCH(int, frameRotation);
    QFETCH(VideoFit::Rule, objectFit);
    QFETCH(QSizeF, available);
    QFETCH(qreal, devicePixelRatio);
    QFETCH(QSize, target);

    ConsoleCapture console;
    // Renderer and sink are declared before the surface and so outlive it, which its destructor
    // relies on when it detaches from the renderer.
    webrtc::VideoRenderer renderer;
    QVideoSink sink;
    CamVideoSurface surface;
    surface.setVideoSink(&sink);
    surface.setRenderer(&renderer);
    surface.setUseSignalingRotationFallback(true);
    surface.setObjectFit(objectFit);
    surface.setDevicePixelRatio(devicePixelRatio);
    surface.setAvailableSize(available);
    surface.setFrame(source.width(), source.height(), frameRotation);
    QCOMPARE(renderer.targetSize(), target);
}

void TestCamView::toggleControls()
{
    CamViewModel model(true);
    QSignalSpy changed(&model, &CamViewModel::controlsVisibleChanged);
    QVERIFY(model.controlsVisible());
    model.toggleControls();
    QVERIFY(!model.controlsVisible());
    model.toggleControls();
    QVERIFY(model.controlsVisible());
    // One signal for each toggle.
    QCOMPARE(changed.size(), 2);

    // Set up in C++, the starting choice has already been made.
    model.setControlsInitiallyVisible(false);
    // The constructor argument made the choice, so the later setter leaves the current visibility
    // alone.
    QVERIFY(model.controlsVisible());
}

void TestCamView::controlsInitiallyVisibleAppliesOnlyWhileBuilt()
{
    QQmlEngine engine;
    // The Corvane module is looked up under this resource path.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The model's property is bound to one of the tile, so the test can change it after building
    // just as a running view would.
    component.setData("import QtQuick\nimport Corvane\n"
                      "Item { id: tile; property bool initially: true\n"
                      "    property CamViewModel model: CamViewModel { controlsInitiallyVisible: tile.initially } }",
                      QUrl());
    // The caller owns the created object. It is null if the QML does not load, in which case the
    // component holds the reason.
    std::unique_ptr<QObject> tile(component.create());
    QVERIFY2(tile, qPrintable(component.errorString()));
    auto *model = tile->property("model").value<CamViewModel *>();
    QVERIFY(model);
    QVERIFY(model->controlsVisible());

    QSignalSpy changed(model, &CamViewModel::controlsVisibleChanged);
    tile->setProperty("initially", false);
    // Shows that the binding did deliver the new value; otherwise the unchanged visibility below
    // would prove nothing.
    QVERIFY(!model->controlsInitiallyVisible());
    QVERIFY(model->controlsVisible());
    QCOMPARE(changed.size(), 0);
}

} // namespace corvane

// Creates the application object that the QML engine needs, then runs the slots. The include below
// it is required because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(corvane::TestCamView)
#include "test_cam_view.moc"
