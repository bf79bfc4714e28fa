// CamView on a real display: a picture of four coloured quadrants pushed through the
// renderer's sink must come out turned and mirrored as asked, and the interactive
// tile's buttons must act without hiding their overlay.
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/video_renderer.h"
#include "presentation/cam/cam_video_surface.h"
#include "support/picture_track.h"
#include "support/ui_fixtures.h"
#include "support/ui_window.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

namespace corvane {

namespace {

// The four picture colours and the black background differ from one another by at least one full
// channel, so a tolerant comparison cannot take one for another.
const QColor red(255, 0, 0);
const QColor green(0, 255, 0);
const QColor blue(0, 0, 255);
const QColor yellow(255, 255, 0);
const QColor background(0, 0, 0);
// Must stay equal to the '#123456' that createTile() gives the placeholder.
const QColor placeholderColour(0x12, 0x34, 0x56);

// Top-left red, top-right green, bottom-left blue, bottom-right yellow.
QImage quadrants(const QSize &size)
{
    // A format that has a direct counterpart among the video frame formats, which frameOf() relies
    // on.
    QImage image(size, QImage::Format_RGBA8888);
    // For 160 x 120, columns 0 to 79 are left and 80 to 159 right, rows 0 to 59 top and 60 to 119
    // bottom.
    const int halfWidth = size.width() / 2;
    const int halfHeight = size.height() / 2;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const bool right = x >= halfWidth;
            const bool bottom = y >= halfHeight;
            image.setPixelColor(x, y, bottom ? (right ? yellow : blue) : (right ? green : red));
        }
    }
    return image;
}

// Qt 6.4 cannot wrap a QImage: fill a mapped frame row by row.
QVideoFrame frameOf(const QImage &image)
{
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::pixelFormatFromImageFormat(image.format())));
    // Without write access there is nothing to fill, and the result is an invalid frame.
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // Image and frame may pad their rows differently, so each is stepped by its own line length; a
    // single copy of the whole block could shear the picture.
    const qsizetype rowBytes = image.bytesPerLine();
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), static_cast<size_t>(rowBytes));
    // The written pixels belong to the frame once it is unmapped, so this comes before it is
    // handed out.
    frame.unmap();
    return frame;
}

// The renderer of this test gets no samples: the pictures go straight to its sink.
webrtc::StreamPtr cameraStream()
{
    // The tile shows video only if its renderer has a stream, so one is needed even though its
    // track delivers nothing to the sink here.
    auto stream = std::make_shared<webrtc::MediaStream>(QStringLiteral("camera"));
    stream->addTrack(std::make_shared<test::PictureTrack>());
    return stream;
}

} // namespace

// Qt Test calls initTestCase() once and init() and cleanup() around each data row, so each row
// starts with its own engine, renderer and window. The tests then call createTile() with the QML
// properties they need.
class TestCamViewUi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pictureTurnsAndMirrors_data();
    void pictureTurnsAndMirrors();
    void placeholderInsteadOfVideo_data();
    void placeholderInsteadOfVideo();
    void buttonsFollowTheState_data();
    void buttonsFollowTheState();
    void buttonTapsActWithoutHidingTheOverlay();
    void tileWithoutActionsStillToggles();

private:
    void createTile(const QByteArray &tileProperties);
    QQuickItem *visibleItem(const QString &objectName) const;
    void tap(const QString &objectName);

    std::unique_ptr<test::QmlTypesUnderTest> _qmlTypes;
    std::unique_ptr<QQmlEngine> _engine;
    std::unique_ptr<QQuickWindow> _window;
    std::unique_ptr<webrtc::VideoRenderer> _renderer;
    // Belongs to the window and is valid only as long as that is.
    QQuickItem *_tile = nullptr;
};

void TestCamViewUi::initTestCase()
{
    _qmlTypes = std::make_unique<test::QmlTypesUnderTest>();
}

void TestCamViewUi::init()
{
    _engine = _qmlTypes->createEngine();
    _renderer = std::make_unique<webrtc::VideoRenderer>();
    _renderer->initialize();
    QVERIFY(_renderer->isInitialized());
}

void TestCamViewUi::cleanup()
{
    // The window goes first because its items come from the engine and use the renderer; the other
    // two must outlive it.
    _window.reset();
    _engine.reset();
    _renderer.reset();
    _tile = nullptr;
}

// A 400 x 300 black window filled by one tile with a corner radius of 18.
void TestCamViewUi::createTile(const QByteArray &tileProperties)
{
    QString errors;
    // The caller's text is pasted into the CamView element, so it has to be valid QML property
    // assignments, separated by semicolons.
    _window = test::createWindow(*_engine,
                                 "import QtQuick\nimport Corvane\n"
                                 "Window { width: 400; height: 300; color: 'black'\n"
                                 "  CamView { objectName: 'tile'; anchors.fill: parent; borderRadius: 18\n"
                                 "    placeholder: Component { Rectangle { objectName: 'placeholder'; color: '#123456' } }\n"
                                     + tileProperties + "\n  }\n}",
                                 errors);
    QVERIFY2(_window, qPrintable(errors));
    _tile = visibleItem(QStringLiteral("tile"));
    QVERIFY(_tile);
    // Set from C++ because the QML text has no name for this object. Tests that want no renderer
    // take it away again afterwards.
    _tile->setProperty("renderer", QVariant::fromValue(_renderer.get()));
    _window->show();
    // Screenshots and mouse clicks need a window that is really on the display.
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
}

// Null if no item of that name is visible, which the tests use to check for absence as well.
QQuickItem *TestCamViewUi::visibleItem(const QString &objectName) const
{
    return test::visibleItemNamed(_window.get(), objectName);
}

void TestCamViewUi::tap(const QString &objectName)
{
    QQuickItem *item = visibleItem(objectName);
    QVERIFY2(item, qPrintable(objectName));
    test::clickCentre(item);
}

void TestCamViewUi::pictureTurnsAndMirrors_data()
{
    QTest::addColumn<QByteArray>("tileProperties");
    QTest::addColumn<int>("frameRotation");
    // Where the picture lands in the 400 x 300 tile, and its quadrants as seen:
    // top-left, top-right, bottom-left, bottom-right.
    QTest::addColumn<QRect>("picture");
    // The order is that of the sample points in the test: the two lists are compared index by
    // index.
    QTest::addColumn<QList<QColor>>("seen");

    const QRect landscape(0, 0, 400, 300);
    // Turned upright, the 4:3 picture is 225 x 300, centred.
    const QRect portrait(88, 0, 225, 300);
    QTest::newRow("upright") << QByteArray() << 0 << landscape << QList<QColor>{red, green, blue, yellow};
    // Mirroring exchanges left and right within each row of quadrants.
    QTest::newRow("mirrored") << QByteArray("mirror: true") << 0 << landscape << QList<QColor>{green, red, yellow, blue};
    QTest::newRow("half turn from the frame") << QByteArray() << 180 << landscape
                                              << QList<QColor>{yellow, blue, green, red};
    // Turned clockwise: the bottom-left blue moves to the top left and the top-left red to the top
    // right.
    QTest::newRow("quarter turn from signalling") << QByteArray("rotation: 90; useSignalingRotationFallback: true") << 0
                                                  << portrait << QList<QColor>{blue, red, yellow, green};
    // The mirror acts on the turned picture: blue, red, yellow, green become red, blue, green,
    // yellow. Mirroring before the turn would show yellow at the top left.
    QTest::newRow("quarter turn, mirrored") << QByteArray("rotation: 90; useSignalingRotationFallback: true; mirror: true")
                                            << 0 << portrait << QList<QColor>{red, blue, green, yellow};
    QTest::newRow("three quarters from the frame") << QByteArray() << 270 << portrait
                                                   << QList<QColor>{green, yellow, red, blue};
}

void TestCamViewUi::pictureTurnsAndMirrors()
{
    QFETCH(QByteArray, tileProperties);
    QFETCH(int, frameRotation);
    QFETCH(QRect, picture);
    QFETCH(QList<QColor>, seen);

    _renderer->setSourceStream(cameraStream());
    // Contain keeps the whole picture in view, which the expected rectangles depend on.
    createTile("videoEnabled: true; objectFit: VideoFit.Contain; " + tileProperties);
    // The sink is there once the tile has built its video surface and connected it.
    QTRY_VERIFY(_renderer->videoSink());

    // The renderer of this test has no pipeline, so the frame value comes from here.
    const QImage image = quadrants(QSize(160, 120));
    auto *surface = _tile->findChild<CamVideoSurface *>();
    QVERIFY(surface);
    // Size and rotation reach the surface separately from the pixels. The picture is landscape, so
    // a quarter turn is applied and not dropped as already upright.
    surface->setFrame(image.width(), image.height(), frameRotation);
    _renderer->videoSink()->setVideoFrame(frameOf(image));

    // A quarter of the way in from each corner is the middle of a quadrant, far from the seams and
    // the rounded corners. In the landscape rectangle the points are (100, 75), (299, 75), (100,
    // 224) and (299, 224).
    const QPoint quarter(picture.width() / 4, picture.height() / 4);
    const QList<QPoint> samples{picture.topLeft() + quarter, picture.topRight() + QPoint(-quarter.x(), quarter.y()),
                                picture.bottomLeft() + QPoint(quarter.x(), -quarter.y()), picture.bottomRight() - quarter};
    // Kept outside the lambda: the checks after the wait look at the last picture grabbed.
    QImage shot;
    const auto matches = [&] {
        shot = _window->grabWindow();
        for (int i = 0; i < samples.size(); ++i) {
            if (!test::coloursNear(shot.pixelColor(samples[i]), seen[i]))
                return false;
        }
        return true;
    };
    // The result is stored instead of checked at once, so that a failing row leaves a screenshot
    // too.
    const bool matched = QTest::qWaitFor(matches, 5000);
    test::saveScreenshot(_window.get(), QStringLiteral("cam-") + test::dataTagForFileName());
    QVERIFY(matched);

    // Beside an upright portrait picture the tile stays empty, and its corners are rounded
    // off: by a mask, which needs a shader, so not in the software adaptation.
    if (picture.x() > 0)
        QVERIFY(test::coloursNear(shot.pixelColor(picture.x() / 2, 150), background));
    // With a radius of 18 the corner's arc is centred on (18, 18). Pixel (1, 1) is about 24 away
    // from it and so lies outside the rounded shape.
    if (_window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        QVERIFY(test::coloursNear(shot.pixelColor(1, 1), background));
}

void TestCamViewUi::placeholderInsteadOfVideo_data()
{
    QTest::addColumn<bool>("withStream");
    QTest::addColumn<bool>("withRenderer");
    QTest::addColumn<bool>("videoEnabled");
    QTest::addColumn<bool>("showsVideo");

    // Video needs the stream, the renderer and the enabled camera together; each of the other rows
    // takes away exactly one of them.
    QTest::newRow("video") << true << true << true << true;
    QTest::newRow("camera off") << true << true << false << false;
    QTest::newRow("renderer without stream") << false << true << true << false;
    QTest::newRow("no renderer") << true << false << true << false;
}

void TestCamViewUi::placeholderInsteadOfVideo()
{
    QFETCH(bool, withStream);
    QFETCH(bool, withRenderer);
    QFETCH(bool, videoEnabled);
    QFETCH(bool, showsVideo);

    if (withStream)
        _renderer->setSourceStream(cameraStream());
    createTile(videoEnabled ? "videoEnabled: true" : "videoEnabled: false");
    // createTile() has just set the renderer, so the tile also has to cope with losing it while
    // shown.
    if (!withRenderer)
        _tile->setProperty("renderer", QVariant::fromValue<webrtc::VideoRenderer *>(nullptr));

    // Checked without waiting: the placeholder follows the state at once, whereas the old video
    // view may linger for a moment.
    QCOMPARE(visibleItem(QStringLiteral("placeholder")) != nullptr, !showsVideo);
    // A view the tile no longer shows goes at the next turn of the event loop.
    QTRY_COMPARE(_tile->findChild<CamVideoSurface *>() != nullptr, showsVideo);
    // The centre of the 400 x 300 tile. Waiting allows for the frames it takes until the
    // placeholder is drawn.
    if (!showsVideo)
        QTRY_VERIFY(test::coloursNear(_window->grabWindow().pixelColor(200, 150), placeholderColour));
}

void TestCamViewUi::buttonsFollowTheState_data()
{
    QTest::addColumn<bool>("videoEnabled");
    QTest::addColumn<bool>("isMuted");
    QTest::addColumn<QString>("cameraIcon");
    QTest::addColumn<QColor>("cameraColour");
    QTest::addColumn<QString>("cameraTooltip");
    QTest::addColumn<QString>("micIcon");
    QTest::addColumn<QColor>("micColour");
    QTest::addColumn<QString>("micTooltip");

    // Icon and colour show the present state, while the tooltip names what a tap would do.
    QTest::newRow("camera on, microphone open")
        << true << false << "videocam" << QColor(0x69, 0xF0, 0xAE) << "Turn camera off"
        << "mic" << QColor(0x40, 0xC4, 0xFF) << "Mute microphone";
    QTest::newRow("camera off, microphone muted")
        << false << true << "videocam_off" << QColor(0xFF, 0x52, 0x52) << "Turn camera on"
        << "mic_off" << QColor(0xFF, 0x52, 0x52) << "Unmute microphone";
}

void TestCamViewUi::buttonsFollowTheState()
{
    QFETCH(bool, videoEnabled);
    QFETCH(bool, isMuted);
    QFETCH(QString, cameraIcon);
    QFETCH(QColor, cameraColour);
    QFETCH(QString, cameraTooltip);
    QFETCH(QString, micIcon);
    QFETCH(QColor, micColour);
    QFETCH(QString, micTooltip);

    createTile(QByteArray("showControls: true; controlsInitiallyVisible: true; showCameraButton: true; showMicButton: true; ")
               + "videoEnabled: " + (videoEnabled ? "true" : "false") + "; isMuted: " + (isMuted ? "true" : "false"));
    QQuickItem *camera = visibleItem(QStringLiteral("camCameraButton"));
    QQuickItem *mic = visibleItem(QStringLiteral("camMicButton"));
    // Both have to be found before their properties are read below.
    QVERIFY(camera && mic);
    QCOMPARE(camera->property("icon").toString(), cameraIcon);
    QCOMPARE(camera->property("color").value<QColor>(), cameraColour);
    QCOMPARE(camera->property("tooltip").toString(), cameraTooltip);
    QCOMPARE(mic->property("icon").toString(), micIcon);
    QCOMPARE(mic->property("color").value<QColor>(), micColour);
    QCOMPARE(mic->property("tooltip").toString(), micTooltip);
    // Camera button, the gap, microphone button, in the bottom-right corner with an 8-pixel inset.
    const QRectF cameraRect = camera->mapRectToScene(camera->boundingRect());
    const QRectF micRect = mic->mapRectToScene(mic->boundingRect());
    // The right and bottom edges less the inset and the button's 36 pixels: x = 356, y = 256.
    QCOMPARE(micRect, QRectF(400 - 8 - 36, 300 - 8 - 36, 36, 36));
    // The gap is 8 pixels as well, so the camera button starts at 356 - 8 - 36 = 312.
    QCOMPARE(cameraRect, QRectF(micRect.x() - 8 - 36, micRect.y(), 36, 36));
    test::saveScreenshot(_window.get(), QStringLiteral("cam-buttons-") + test::dataTagForFileName());
}

void TestCamViewUi::buttonTapsActWithoutHidingTheOverlay()
{
    createTile("showControls: true; controlsInitiallyVisible: true; showCameraButton: true; showMicButton: true");
    // The signals are declared in QML and have no C++ member to point to, so they are named by
    // string.
    QSignalSpy toggledCamera(_tile, SIGNAL(toggleCamera()));
    QSignalSpy toggledMic(_tile, SIGNAL(toggleMic()));

    tap(QStringLiteral("camCameraButton"));
    tap(QStringLiteral("camMicButton"));
    QCOMPARE(toggledCamera.size(), 1);
    QCOMPARE(toggledMic.size(), 1);
    QVERIFY(visibleItem(QStringLiteral("camControls")));

    // A tap anywhere else hides the overlay, and the next one brings it back.
    QTest::mouseClick(_window.get(), Qt::LeftButton, {}, QPoint(100, 100));
    // (100, 100) is well clear of the buttons, which start at x = 312 and y = 256. The wait leaves
    // the overlay time to disappear.
    QTRY_VERIFY(!visibleItem(QStringLiteral("camControls")));
    QTest::mouseClick(_window.get(), Qt::LeftButton, {}, QPoint(100, 100));
    QTRY_VERIFY(visibleItem(QStringLiteral("camMicButton")));
}

void TestCamViewUi::tileWithoutActionsStillToggles()
{
    // Neither button is asked for, so the overlay has nothing in it to tap.
    createTile("showControls: true; controlsInitiallyVisible: false");
    QVERIFY(!visibleItem(QStringLiteral("camControls")));
    QTest::mouseClick(_window.get(), Qt::LeftButton, {}, QPoint(200, 150));
    QTRY_VERIFY(visibleItem(QStringLiteral("camControls")));
    // The overlay itself is back, but it must not bring buttons that were not requested.
    QVERIFY(!visibleItem(QStringLiteral("camCameraButton")));
    QVERIFY(!visibleItem(QStringLiteral("camMicButton")));
    QTest::mouseClick(_window.get(), Qt::LeftButton, {}, QPoint(200, 150));
    QTRY_VERIFY(!visibleItem(QStringLiteral("camControls")));
}

} // namespace corvane

// Qt Quick windows need the GUI application object created here before the slots run.
QTEST_MAIN(corvane::TestCamViewUi)
#include "test_cam_view_ui.moc"
