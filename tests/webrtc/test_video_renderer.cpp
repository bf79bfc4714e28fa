// VideoRenderer and its frame copy with real capture pipelines and a real QVideoSink.

#include "media_fixtures.h"

#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/video_frame_copy.h"
#include "platform/webrtc/video_renderer.h"

#include <gst/app/gstappsink.h>
#include <gst/tag/tag.h>

#include <QColor>
#include <QImage>
#include <QSignalSpy>
#include <QVideoSink>
#include <QtTest>

namespace corvane {

using namespace webrtc;

namespace {

// What a QML VideoOutput's sink would have been given.
class SinkWatch : public QObject {
public:
    // Passing `this` as context ends the connection with the watch, so a sink that outlives it
    // calls nothing stale. The sink stays the caller's.
    explicit SinkWatch(QVideoSink *sink)
    {
        connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            ++frames;
            last = frame;
        });
    }
    // Counts each change of the sink's frame, an invalid frame that clears the picture included.
    // Tests set it back to 0 to wait for pictures drawn from then on.
    int frames = 0;
    QVideoFrame last;
};

// Returns null after a warning on failure. QVERIFY cannot be used in a function that returns a
// value, so callers check the result themselves.
std::shared_ptr<CapturedTrack> startedPattern(const QString &caps)
{
    QString failure;
    auto track = test::startTrack(test::testVideoSource(caps), &failure);
    if (!track)
        qWarning() << "pattern track failed:" << failure;
    return track;
}

// Waits until `track` has taken `pictures` more, the main thread running meanwhile: a
// clock at the pace of the pictures, for checks that nothing more is drawn.
void letPicturesPass(MediaStreamTrack &track, int pictures)
{
    // The watch is created here, so pictures the track took earlier do not count.
    const test::SampleWatch clock(track.previewSamples());
    // At 30 pictures a second, 10 take about a third of a second; the limit of 30 seconds only
    // matters on a stalled machine. A failure leaves this helper, not the test that called it.
    QVERIFY(QTest::qWaitFor([&] { return clock.total() >= pictures; }, 30000));
}

const QString hd = QStringLiteral("video/x-raw,format=I420,width=1280,height=720,framerate=30/1");
// Neither side is a multiple of 4: rows carry padding, the chroma planes are 161 wide, and an I420
// copy comes out with 240 rows, not 242.
const QString odd = QStringLiteral("video/x-raw,format=I420,width=322,height=242,framerate=30/1");

// One renderer drawing into one sink, set up as a screen would.
struct Screen {
    // Each Screen has its sink in place before a test sets the source, so the first picture
    // already has somewhere to go.
    Screen()
    {
        QCOMPARE(test::finish(renderer->initialize()), QString());
        renderer->setVideoSink(&sink);
    }
    // The order of these members matters. The renderer is declared after the sink and so destroyed
    // before it, and the spy, which needs a renderer to connect to, comes last.
    QVideoSink sink;
    SinkWatch shown{&sink};
    std::unique_ptr<VideoRenderer> renderer = std::make_unique<VideoRenderer>();
    QSignalSpy frameChanged{renderer.get(), &VideoRenderer::frameChanged};
};

} // namespace

// One picture of a real test-pattern pipeline in the given format and size; the
// pipeline lives as long as the picture is used.
struct TestPatternSample {
    // The three pointers start out null, so the destructor can tell how far the constructor got.
    GstElement *pipeline = nullptr;
    GstElement *appsink = nullptr;
    GstSample *sample = nullptr;

    TestPatternSample(const QString &format, int width, int height, const QString &pattern = QStringLiteral("smpte"))
    {
        // With num-buffers=1 the source makes one picture and then ends the stream, so the sample
        // pulled below is its first and last.
        const QString description =
            QStringLiteral("videotestsrc pattern=%4 num-buffers=1 ! video/x-raw,format=%1,width=%2,height=%3 ! appsink name=sink")
                .arg(format)
                .arg(width)
                .arg(height)
                .arg(pattern);
        pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
        if (!pipeline)
            return;
        // Returns a reference of its own, which the destructor gives back separately from the
        // pipeline's.
        appsink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // Blocks until the picture is there, for at most five seconds. On failure the sample stays
        // null, which the tests check before using it.
        sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink), 5 * GST_SECOND);
    }

    ~TestPatternSample()
    {
        if (sample)
            gst_sample_unref(sample);
        if (!pipeline)
            return;
        // GStreamer wants an element brought to the NULL state before its last reference goes, so
        // this precedes both unrefs.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(appsink);
        gst_object_unref(pipeline);
    }

    // A copy would release the same GStreamer references a second time.
    TestPatternSample(const TestPatternSample &) = delete;
    TestPatternSample &operator=(const TestPatternSample &) = delete;
};

// The tests of sizes, planes and colours give FrameCopier or scalePlane a single picture, without
// threads or timing. The others run a live track through a VideoRenderer into a real sink and have
// to wait for pictures. Exact numbers are therefore pinned in the first group, while the second
// checks signals, lifetimes and which picture is shown.
class TestVideoRenderer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void drawsTheCameraIntoTheSink();
    void copiesPlanesWithTheirStrides_data();
    void copiesPlanesWithTheirStrides();
    void scaledSizeCoversTheTargetWithinTheSource_data();
    void scaledSizeCoversTheTargetWithinTheSource();
    void scalingAveragesWholeBlocks_data();
    void scalingAveragesWholeBlocks();
    void scaledCopyMatchesEveryPlane_data();
    void scaledCopyMatchesEveryPlane();
    void rgbCopiesKeepTheColours_data();
    void rgbCopiesKeepTheColours();
    void copiesKeepRowsWhereQtUploadsThem_data();
    void copiesKeepRowsWhereQtUploadsThem();
    void singleRowPictureIsRepeated();
    void targetSizeShrinksPicturesNotTheFrameValue();
    void frameValueFollowsTheShownTrack();
    void viewsTellTheTrackTheSizeTheyNeed();
    void rotationComesFromTheOrientationTag_data();
    void rotationComesFromTheOrientationTag();
    void withoutSinkNothingIsDrawn();
    void disposeStopsDrawingForGood();
    void teardownWhilePicturesAreInFlight_data();
    void teardownWhilePicturesAreInFlight();
};

void TestVideoRenderer::initTestCase()
{
    QVERIFY2(initialize().ok(), qPrintable(initialize().problem));
}

void TestVideoRenderer::drawsTheCameraIntoTheSink()
{
    MediaDevices devices(FakeMedia::Working);
    const auto captured = test::runTask(devices.getUserMedia(test::json(R"({"audio": true, "video": true})")));
    QVERIFY2(captured.value, qPrintable(captured.failure));
    Screen screen;
    QSignalSpy sourceChanged(screen.renderer.get(), &VideoRenderer::sourceChanged);
    screen.renderer->setSourceStream(*captured.value);
    // True as soon as the stream is set, before a picture has arrived; the frame's size follows
    // only with the pictures.
    QVERIFY(screen.renderer->hasSource());
    QCOMPARE(sourceChanged.count(), 1);
    QTRY_VERIFY(screen.shown.frames >= 5);
    QCOMPARE(screen.shown.last.size(), QSize(1280, 720));
    QCOMPARE(screen.shown.last.pixelFormat(), QVideoFrameFormat::Format_YUV420P);
    // The buffer's time tells a watcher of the sink which picture it holds.
    QVERIFY(screen.shown.last.startTime() >= 0);
    QCOMPARE(screen.renderer->frameWidth(), 1280);
    QCOMPARE(screen.renderer->frameHeight(), 720);
    QCOMPARE(screen.renderer->frameRotation(), 0);
    // At least five pictures were drawn but the signal came once: it reports a change of size or
    // rotation, not each picture.
    QCOMPARE(screen.frameChanged.count(), 1);
}

void TestVideoRenderer::copiesPlanesWithTheirStrides_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // GStreamer pads rows to 4 bytes, Qt to 16: at 322 pixels every plane's strides differ.
    // I420 copies keep a height only when it is a multiple of 4.
    QTest::newRow("I420, odd size") << "I420" << 322 << 240;
    // Keeps its 242 rows: the rule of heights in multiples of 4 applies to I420 copies, not to
    // NV12.
    QTest::newRow("NV12, odd size") << "NV12" << 322 << 242;
    // At 1280 the rows of every plane already end on a multiple of 16 bytes, so this row covers
    // copying without padding.
    QTest::newRow("I420, 720p") << "I420" << 1280 << 720;
    QTest::newRow("NV12, 720p") << "NV12" << 1280 << 720;
}

// Maps the source a second time through GStreamer's own video API and compares row by row, so the
// expected strides and plane offsets do not come from the copier under test.
void TestVideoRenderer::copiesPlanesWithTheirStrides()
{
    QFETCH(QString, format);
    QFETCH(int, width);
    QFETCH(int, height);
    const TestPatternSample pattern(format, width, height);
    QVERIFY(pattern.sample);
    GstSample *sample = pattern.sample;

    FrameCopier copier;
    // The caps tell the copier the format and size, so they have to be set before the first copy.
    QVERIFY(copier.useCaps(gst_sample_get_caps(sample)));
    QCOMPARE(copier.width(), width);
    QVideoFrame frame = copier.copy(gst_sample_get_buffer(sample));
    QVERIFY(frame.isValid());
    QCOMPARE(frame.size(), QSize(width, height));

    GstVideoInfo info;
    QVERIFY(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    GstVideoFrame source;
    QVERIFY(gst_video_frame_map(&source, &info, gst_sample_get_buffer(sample), GST_MAP_READ));
    QVERIFY(frame.map(QVideoFrame::ReadOnly));
    QCOMPARE(frame.planeCount(), int(GST_VIDEO_INFO_N_PLANES(&info)));
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        // Plane and component numbers coincide for these formats. For NV12 at 322 wide, plane 1
        // has 161 pixels of 2 bytes, so 322 bytes a row, and 121 rows.
        const int rowBytes = GST_VIDEO_FRAME_COMP_WIDTH(&source, plane) * GST_VIDEO_FRAME_COMP_PSTRIDE(&source, plane);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&source, plane);
        const auto *from = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane));
        const int sourceStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane);
        for (int row = 0; row < rows; ++row) {
            // Only the bytes that carry pixels are compared. Each side steps by its own stride,
            // and what the padding holds is left open.
            const QByteArray expected(reinterpret_cast<const char *>(from + row * sourceStride), rowBytes);
            const QByteArray actual(reinterpret_cast<const char *>(frame.bits(plane) + row * frame.bytesPerLine(plane)),
                                    rowBytes);
            QVERIFY2(expected == actual, qPrintable(QStringLiteral("plane %1, row %2").arg(plane).arg(row)));
        }
    }
    frame.unmap();
    gst_video_frame_unmap(&source);
}

// The expected size keeps the source's aspect, covers the target on both sides, is rounded up to
// even numbers and never exceeds the source. The side that needs the larger scale decides.
void TestVideoRenderer::scaledSizeCoversTheTargetWithinTheSource_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("no target") << QSize(1280, 720) << QSize() << QSize(1280, 720);
    // The height needs 307/720 = 0.426 and the width only 492/1280 = 0.384, so the height decides:
    // 1280 x 0.426 = 545.8, which gives 546, and 307 becomes 308.
    QTest::newRow("pre-join tile, height decides") << QSize(1280, 720) << QSize(492, 307) << QSize(546, 308);
    QTest::newRow("exact half") << QSize(1280, 720) << QSize(640, 360) << QSize(640, 360);
    QTest::newRow("exact quarter") << QSize(1280, 720) << QSize(320, 180) << QSize(320, 180);
    QTest::newRow("same size") << QSize(1280, 720) << QSize(1280, 720) << QSize(1280, 720);
    QTest::newRow("larger: never upscaled") << QSize(1280, 720) << QSize(1920, 1080) << QSize(1280, 720);
    // One side beyond the source is enough to ask for full size, however small the other is.
    QTest::newRow("one side larger") << QSize(1280, 720) << QSize(1300, 100) << QSize(1280, 720);
    QTest::newRow("taller box keeps the aspect") << QSize(1280, 720) << QSize(200, 400) << QSize(712, 400);
    // Here the width decides: 492/720 of 1280 rows is 874.7, rounded up to 875 and then to the
    // even 876.
    QTest::newRow("portrait source") << QSize(720, 1280) << QSize(492, 307) << QSize(492, 876);
    QTest::newRow("odd target rounds up to even") << QSize(1280, 720) << QSize(301, 171) << QSize(304, 172);
    // 160/321 of 241 rows is 120.1. Rounding up gives 121 and then the even 122, two more than the
    // target asked for.
    QTest::newRow("odd source") << QSize(321, 241) << QSize(160, 120) << QSize(160, 122);
    // A width of 320 needs 240.2 rows, which would round up to 242 and pass the source's 241. The
    // whole source is expected instead, odd sides and all.
    QTest::newRow("odd source, nearly full") << QSize(321, 241) << QSize(320, 240) << QSize(321, 241);
    QTest::newRow("odd source, odd result rounds up to even") << QSize(321, 240) << QSize(319, 200) << QSize(320, 240);
    // The aspect makes 1 row 1.8 pixels wide, and both sides round up to 2, the smallest even
    // size. Neither side may reach 0.
    QTest::newRow("tiny target") << QSize(1280, 720) << QSize(1, 1) << QSize(2, 2);
    // A single negative side counts as no target, like the invalid QSize() of the first row.
    QTest::newRow("negative target") << QSize(1280, 720) << QSize(-1, 300) << QSize(1280, 720);
}

void TestVideoRenderer::scaledSizeCoversTheTargetWithinTheSource()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(QSize, expected);
    // This is the size before the copier's own rule for I420 heights: a 976 x 549 target gives 550
    // rows here but 552 in copiesKeepRowsWhereQtUploadsThem.
    QCOMPARE(scaledFrameSize(source, target), expected);
}

void TestVideoRenderer::scalingAveragesWholeBlocks_data()
{
    QTest::addColumn<int>("fromWidth");
    QTest::addColumn<int>("fromHeight");
    QTest::addColumn<int>("toWidth");
    QTest::addColumn<int>("toHeight");
    QTest::addColumn<int>("pixelBytes");
    QTest::addColumn<int>("padding"); // extra bytes at the end of every row, both sides
    QTest::addColumn<QByteArray>("expected");
    // Source pixel (x, y) is 16y + 4x; a second channel is 200 minus that.
    QTest::newRow("2x box") << 4 << 4 << 2 << 2 << 1 << 0 << QByteArray("\x0a\x12\x2a\x32", 4);
    // The top left block holds 0, 4, 16 and 20, whose mean is 10 (0x0a); the block to its right
    // gives 18 (0x12). The padding must not change either.
    QTest::newRow("2x box, padded rows") << 4 << 4 << 2 << 2 << 1 << 5 << QByteArray("\x0a\x12\x2a\x32", 4);
    // All sixteen pixels run from 0 to 60 and average to 30 (0x1e).
    QTest::newRow("4x box") << 4 << 4 << 1 << 1 << 1 << 3 << QByteArray("\x1e", 1);
    // 4 to 3 is less than a halving, so single pixels are taken: columns and rows 0, 1 and 2. The
    // last column and row are never read.
    QTest::newRow("under 2x: nearest") << 4 << 4 << 3 << 3 << 1 << 2
                                      << QByteArray("\x00\x04\x08\x10\x14\x18\x20\x24\x28", 9);
    // Blocks start at 8/3 steps rounded down, columns 0, 2 and 5, and are two pixels wide. The
    // third averages 20, 24, 36 and 40 to 30 (0x1e); columns 4 and 7 are left out.
    QTest::newRow("8/3 across, 2 down") << 8 << 2 << 3 << 1 << 1 << 1 << QByteArray("\x0a\x12\x1e", 3);
    // The block's width and height are chosen separately: 4 by 2 here, so the first averages 0 to
    // 12 and 16 to 28 to 14 (0x0e).
    QTest::newRow("4 across, 2 down") << 12 << 2 << 3 << 1 << 1 << 0 << QByteArray("\x0e\x1e\x2e", 3);
    // Channels are averaged apart, as NV12's chroma needs: the first pixel gives 10 and 200 - 10 =
    // 190 (0xbe). Mixing them would give 100 for both.
    QTest::newRow("interleaved channels") << 4 << 2 << 2 << 1 << 2 << 4 << QByteArray("\x0a\xbe\x12\xb6", 4);
}

void TestVideoRenderer::scalingAveragesWholeBlocks()
{
    QFETCH(int, fromWidth);
    QFETCH(int, fromHeight);
    QFETCH(int, toWidth);
    QFETCH(int, toHeight);
    QFETCH(int, pixelBytes);
    QFETCH(int, padding);
    QFETCH(QByteArray, expected);
    // Strides count bytes, padding included. The padded 2x case reads rows 9 bytes apart and
    // writes them 7 apart.
    const int fromStride = fromWidth * pixelBytes + padding;
    const int toStride = toWidth * pixelBytes + padding;
    // Padding holds values that would show in any average that strays into it.
    QByteArray from(fromStride * fromHeight, char(0xff));
    for (int y = 0; y < fromHeight; ++y) {
        for (int x = 0; x < fromWidth; ++x) {
            // Reaches at most 60 in these tables, so the second channel stays between 140 and 200
            // and both fit a byte.
            const int value = 16 * y + 4 * x;
            from[y * fromStride + x * pixelBytes] = char(value);
            if (pixelBytes == 2)
                from[y * fromStride + x * pixelBytes + 1] = char(200 - value);
        }
    }
    // The fill shows up again after each row below: a row written too long would overwrite it.
    QByteArray to(toStride * toHeight, char(0xee));
    scalePlane(reinterpret_cast<const uchar *>(from.constData()), fromWidth, fromHeight, fromStride,
               reinterpret_cast<uchar *>(to.data()), toWidth, toHeight, toStride, pixelBytes);
    const int rowBytes = toWidth * pixelBytes;
    for (int y = 0; y < toHeight; ++y) {
        // Compared as hex text, so a failure prints the bytes readably.
        QCOMPARE(to.mid(y * toStride, rowBytes).toHex(' '), expected.mid(y * rowBytes, rowBytes).toHex(' '));
        QCOMPARE(to.mid(y * toStride + rowBytes, padding), QByteArray(padding, char(0xee)));
    }
}

void TestVideoRenderer::scaledCopyMatchesEveryPlane_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("I420, 720p to tile") << "I420" << 1280 << 720 << QSize(492, 307) << QSize(546, 308);
    QTest::newRow("I420, 720p halved") << "I420" << 1280 << 720 << QSize(640, 360) << QSize(640, 360);
    QTest::newRow("NV12, 720p to tile") << "NV12" << 1280 << 720 << QSize(492, 307) << QSize(546, 308);
    // Strides differ between GStreamer and Qt on both sides of the copy.
    QTest::newRow("I420, odd size") << "I420" << 322 << 242 << QSize(150, 100) << QSize(150, 116);
    // The width decides: 150/322 of 242 rows is 112.7, so 114 after rounding. The I420 row above
    // goes on to 116, the next multiple of 4.
    QTest::newRow("NV12, odd size") << "NV12" << 322 << 242 << QSize(150, 100) << QSize(150, 114);
    // Without a target the size is still not the source's: 242 rows cannot grow to 244, so the
    // copy has 240.
    QTest::newRow("I420, no target") << "I420" << 322 << 242 << QSize() << QSize(322, 240);
}

void TestVideoRenderer::scaledCopyMatchesEveryPlane()
{
    QFETCH(QString, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, target);
    QFETCH(QSize, expected);
    const TestPatternSample pattern(format, width, height);
    QVERIFY(pattern.sample);
    GstSample *sample = pattern.sample;

    FrameCopier copier;
    copier.setTargetSize(target); // before the caps on purpose: the order must not matter
    QVERIFY(copier.useCaps(gst_sample_get_caps(sample)));
    // width() and height() go on reporting the source's size; only the copied frame is smaller.
    QCOMPARE(copier.width(), width);
    QCOMPARE(copier.height(), height);
    QVideoFrame frame = copier.copy(gst_sample_get_buffer(sample));
    QVERIFY(frame.isValid());
    QCOMPARE(frame.size(), expected);

    GstVideoInfo info;
    QVERIFY(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    GstVideoFrame source;
    QVERIFY(gst_video_frame_map(&source, &info, gst_sample_get_buffer(sample), GST_MAP_READ));
    QVERIFY(frame.map(QVideoFrame::ReadOnly));
    QCOMPARE(frame.planeCount(), int(GST_VIDEO_INFO_N_PLANES(&info)));
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        // In I420 and NV12 the first component of plane n is component n.
        const int pixelBytes = GST_VIDEO_FRAME_COMP_PSTRIDE(&source, plane);
        // Chroma planes take half the frame's size, rounded up. For 546 x 308 they are 273 x 154.
        const int outWidth = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(info.finfo, plane, expected.width());
        const int outHeight = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(info.finfo, plane, expected.height());
        const int rowBytes = outWidth * pixelBytes;
        QByteArray reference(rowBytes * outHeight, 0);
        // The reference comes from scalePlane itself, whose arithmetic scalingAveragesWholeBlocks
        // pins down. What is tested here is that the copier hands it the right plane, size and
        // stride. The reference has no padding, so its stride equals its row length.
        scalePlane(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane)),
                   GST_VIDEO_FRAME_COMP_WIDTH(&source, plane), GST_VIDEO_FRAME_COMP_HEIGHT(&source, plane),
                   GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane), reinterpret_cast<uchar *>(reference.data()), outWidth,
                   outHeight, rowBytes, pixelBytes);
        for (int row = 0; row < outHeight; ++row) {
            const QByteArray actual(reinterpret_cast<const char *>(frame.bits(plane) + row * frame.bytesPerLine(plane)),
                                    rowBytes);
            QVERIFY2(reference.mid(row * rowBytes, rowBytes) == actual,
                     qPrintable(QStringLiteral("plane %1, row %2").arg(plane).arg(row)));
        }
    }
    frame.unmap();
    gst_video_frame_unmap(&source);
}

void TestVideoRenderer::rgbCopiesKeepTheColours_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QColor>("colour");
    // No target, so the conversion to RGB is tried without any scaling.
    QTest::newRow("I420, full size") << "I420" << 1280 << 720 << QSize() << QSize(1280, 720) << QColor(200, 40, 60);
    QTest::newRow("I420, 720p to tile") << "I420" << 1280 << 720 << QSize(492, 307) << QSize(546, 308)
                                        << QColor(30, 180, 90);
    QTest::newRow("NV12, 720p to tile") << "NV12" << 1280 << 720 << QSize(492, 307) << QSize(546, 308)
                                        << QColor(40, 70, 220);
    // No multiple-of-4 height here: an RGB picture has no chroma rows for Qt to misplace.
    QTest::newRow("I420, odd size") << "I420" << 322 << 242 << QSize(150, 100) << QSize(150, 114)
                                    << QColor(250, 250, 250);
}

// Converted on the streaming thread for image views: the size as for YUV copies, the
// colours those of the source, all over the picture.
void TestVideoRenderer::rgbCopiesKeepTheColours()
{
    QFETCH(QString, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, target);
    QFETCH(QSize, expected);
    QFETCH(QColor, colour);
    // The colour goes in as eight hex digits, alpha first: 200, 40, 60 becomes 0xffc8283c. Padding
    // with zeros keeps the digits in their places.
    const TestPatternSample pattern(format, width, height,
                                    QStringLiteral("solid-color foreground-color=0x%1").arg(colour.rgba(), 8, 16, QLatin1Char('0')));
    QVERIFY(pattern.sample);

    FrameCopier copier;
    copier.setRgbOutput(true);
    QVERIFY(copier.useCaps(gst_sample_get_caps(pattern.sample)));
    // Set after the caps here, while scaledCopyMatchesEveryPlane sets it before them, so both
    // orders are covered.
    copier.setTargetSize(target);
    QVideoFrame frame = copier.copy(gst_sample_get_buffer(pattern.sample));
    QVERIFY(frame.isValid());
    QCOMPARE(frame.pixelFormat(), QVideoFrameFormat::Format_BGRX8888);
    QCOMPARE(frame.size(), expected);
    QVERIFY(frame.map(QVideoFrame::ReadOnly));
    // Wraps the mapped bytes without copying them, so the image may only be used until the unmap
    // below. On a little-endian machine RGB32 lies in memory as blue, green, red and an unused
    // byte, the same as BGRX8888.
    const QImage image(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0), QImage::Format_RGB32);
    // YUV keeps colours to a few steps per channel.
    const auto near = [&colour](QColor seen) {
        return std::abs(seen.red() - colour.red()) <= 6 && std::abs(seen.green() - colour.green()) <= 6
               && std::abs(seen.blue() - colour.blue()) <= 6;
    };
    // The corners and the centre show that the conversion reached the last row and column and did
    // not stop short.
    for (const QPoint point : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(image.width() / 2, image.height() / 2),
                                QPoint(0, image.height() - 1), QPoint(image.width() - 1, image.height() - 1)}) {
        QVERIFY2(near(image.pixelColor(point)), qPrintable(QStringLiteral("%1,%2: %3")
                                                                .arg(point.x())
                                                                .arg(point.y())
                                                                .arg(image.pixelColor(point).name())));
    }
    frame.unmap();
}

void TestVideoRenderer::copiesKeepRowsWhereQtUploadsThem_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QSize>("expected");
    // Views of the camera's aspect. At the heights the targets alone ask for, Qt would
    // shear the colours of 976 x 550, 480 x 270 and 1168 x 658 copies.
    QTest::newRow("976 wide") << QSize(1280, 720) << QSize(976, 549) << QSize(976, 552);
    // The target has the source's exact aspect and even sides, yet 270 is no multiple of 4. The
    // rows go up to 272 while the width stays 480.
    QTest::newRow("480 wide") << QSize(1280, 720) << QSize(480, 270) << QSize(480, 272);
    // 574/1280 of 720 rows is 322.9, which rounds to 324, a multiple of 4 already: nothing is
    // added.
    QTest::newRow("574 wide") << QSize(1280, 720) << QSize(574, 322) << QSize(574, 324);
    // 1168/1280 of 720 rows is 657, made even as 658 and then raised to 660.
    QTest::newRow("1168 wide") << QSize(1280, 720) << QSize(1168, 656) << QSize(1168, 660);
    QTest::newRow("490 wide") << QSize(1280, 720) << QSize(490, 275) << QSize(490, 276);
    QTest::newRow("326 wide") << QSize(1280, 720) << QSize(326, 183) << QSize(326, 184);
    QTest::newRow("odd target") << QSize(1280, 720) << QSize(301, 171) << QSize(304, 172);
    // Rounding up would pass the source's rows: a row or three fewer instead.
    QTest::newRow("nearly full height") << QSize(1280, 722) << QSize(1278, 719) << QSize(1278, 720);
    // 272 would be the next multiple of 4 but exceeds the source's 270 rows, so the copy goes down
    // to 268.
    QTest::newRow("full size, 270 rows") << QSize(480, 270) << QSize() << QSize(480, 268);
    QTest::newRow("full size, odd") << QSize(321, 241) << QSize() << QSize(321, 240);
    QTest::newRow("full size, 720p") << QSize(1280, 720) << QSize() << QSize(1280, 720);
}

void TestVideoRenderer::copiesKeepRowsWhereQtUploadsThem()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(QSize, expected);
    // The four quadrants have flat colours of their own, so a row that lands in the wrong place
    // shows up as another quadrant's value.
    const test::SamplePtr picture = test::quadrantPicture(source);
    QVERIFY(picture);
    FrameCopier copier;
    copier.setTargetSize(target);
    QVERIFY(copier.useCaps(gst_sample_get_caps(picture.get())));
    QVideoFrame frame = copier.copy(gst_sample_get_buffer(picture.get()));
    QVERIFY(frame.map(QVideoFrame::ReadOnly));
    QCOMPARE(frame.planeCount(), 3);
    for (int plane = 0; plane < 3; ++plane) {
        // Qt's OpenGL upload may look for each row at the next multiple of 4 bytes.
        const int stride = frame.bytesPerLine(plane);
        // A plane of 287 bytes a row, as the chroma of a 574 wide copy has, needs at least one
        // byte of padding to meet this.
        QVERIFY2(stride % 4 == 0, qPrintable(QStringLiteral("plane %1, stride %2").arg(plane).arg(stride)));
        const int width = plane == 0 ? frame.width() : frame.width() / 2;
        const int height = plane == 0 ? frame.height() : frame.height() / 2;
        // Next to the quadrants' edges a pixel may average both sides.
        const auto nearEdge = [](int at, int length) { return std::abs(at - length / 2) < 3; };
        for (int y = 0; y < height; ++y) {
            if (nearEdge(y, height))
                continue;
            const uchar *row = frame.bits(plane) + y * stride;
            for (int x = 0; x < width; ++x) {
                if (nearEdge(x, width))
                    continue;
                // Numbers the quadrants 0 and 1 across the top, 2 and 3 across the bottom.
                const int quadrant = (x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0);
                const int wanted = test::quadrantYuv[size_t(quadrant)][size_t(plane)];
                // Equality holds exactly: inside a flat quadrant, averaging and picking single
                // pixels both return the quadrant's own value.
                if (row[x] != wanted)
                    QFAIL(qPrintable(QStringLiteral("plane %1 at %2,%3: %4, not %5")
                                         .arg(plane)
                                         .arg(x)
                                         .arg(y)
                                         .arg(row[x])
                                         .arg(wanted)));
            }
        }
    }
    frame.unmap();
    QCOMPARE(frame.size(), expected);
    // outputSize() has to report the height after the adjustment to a multiple of 4, the same as
    // the frame that was delivered.
    QCOMPARE(copier.outputSize(), expected);
}

// Qt 6.4 divides by zero mapping a YUV420P frame of one row: such a picture must reach
// the view as rows Qt can take.
void TestVideoRenderer::singleRowPictureIsRepeated()
{
    const test::SamplePtr picture = test::quadrantPicture(QSize(6, 1));
    QVERIFY(picture);
    FrameCopier copier;
    QVERIFY(copier.useCaps(gst_sample_get_caps(picture.get())));
    QVideoFrame frame = copier.copy(gst_sample_get_buffer(picture.get()));
    // 4 is the smallest height that meets the multiple of 4, so the one source row fills four luma
    // rows and two chroma rows.
    QCOMPARE(frame.size(), QSize(6, 4));
    QVERIFY(frame.map(QVideoFrame::ReadOnly));
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? 6 : 3;
        QByteArray wanted;
        // Only quadrants 2 and 3 are expected: half of one row is 0, which puts row 0 in the lower
        // half. Across, the chroma's 3 columns split after the first (3 / 2 = 1), the luma's 6
        // after the third.
        for (int x = 0; x < width; ++x)
            wanted.append(char(test::quadrantYuv[size_t(x >= width / 2 ? 3 : 2)][size_t(plane)]));
        for (int y = 0; y < (plane == 0 ? 4 : 2); ++y) {
            const auto *bits = reinterpret_cast<const char *>(frame.bits(plane) + y * frame.bytesPerLine(plane));
            const QByteArray row(bits, width);
            QCOMPARE(row.toHex(' '), wanted.toHex(' '));
        }
    }
    frame.unmap();
}

void TestVideoRenderer::targetSizeShrinksPicturesNotTheFrameValue()
{
    const auto track = startedPattern(hd);
    QVERIFY(track);
    const StreamPtr stream = std::make_shared<MediaStream>(QStringLiteral("s"));
    stream->addTrack(track);
    Screen screen;
    QSignalSpy targetChanged(screen.renderer.get(), &VideoRenderer::targetSizeChanged);
    screen.renderer->setTargetSize(QSize(492, 307));
    // Setting the same size again must not signal, hence the count of 1.
    screen.renderer->setTargetSize(QSize(492, 307));
    QCOMPARE(targetChanged.count(), 1);
    screen.renderer->setSourceStream(stream);
    QTRY_VERIFY(screen.shown.frames >= 3);
    QCOMPARE(screen.shown.last.size(), QSize(546, 308));
    // The frame value describes the source's picture. It stays 1280 x 720 while the copies in the
    // sink are 546 x 308.
    QCOMPARE(screen.renderer->frameWidth(), 1280);
    QCOMPARE(screen.renderer->frameHeight(), 720);

    // Back to full size once the view no longer says how large it is.
    screen.renderer->setTargetSize(QSize());
    QCOMPARE(screen.renderer->targetSize(), QSize());
    // Waited for, since pictures copied at the old size can still arrive after the change.
    QTRY_COMPARE(screen.shown.last.size(), QSize(1280, 720));
    QCOMPARE(screen.frameChanged.count(), 1);
}

// A received track asks its sender for no more than the largest view needs.
void TestVideoRenderer::viewsTellTheTrackTheSizeTheyNeed()
{
    const auto track = startedPattern(hd);
    QVERIFY(track);
    const StreamPtr stream = std::make_shared<MediaStream>(QStringLiteral("s"));
    stream->addTrack(track);
    QSignalSpy changed(track.get(), &MediaStreamTrack::neededViewSizeChanged);
    using Needed = std::optional<QSize>;

    Screen tile;
    tile.renderer->setTargetSize(QSize(426, 240));
    // The renderer has no source yet, so the track knows of no view. An empty optional means that
    // nothing is needed, while an optional holding an invalid QSize means full size.
    QCOMPARE(track->neededViewSize(), Needed());
    tile.renderer->setSourceStream(stream);
    QCOMPARE(track->neededViewSize(), Needed(QSize(426, 240)));

    // On the heap, so that it can be destroyed in the middle of the test.
    auto spotlight = std::make_unique<Screen>();
    spotlight->renderer->setSourceStream(stream);
    QCOMPARE(track->neededViewSize(), Needed(QSize())); // full size, until it says otherwise
    spotlight->renderer->setTargetSize(QSize(1100, 200));
    // The largest width and the largest height are taken separately: 1100 from the spotlight and
    // 240 from the tile, a size that neither view has.
    QCOMPARE(track->neededViewSize(), Needed(QSize(1100, 240)));
    spotlight->renderer->setVideoSink(nullptr); // draws nowhere: needs nothing
    QCOMPARE(track->neededViewSize(), Needed(QSize(426, 240)));
    // Puts the view's need back first, so the check after the reset shows that destruction
    // withdraws it too.
    spotlight->renderer->setVideoSink(&spotlight->sink);
    spotlight.reset();
    QCOMPARE(track->neededViewSize(), Needed(QSize(426, 240)));

    const int changes = changed.count();
    tile.renderer->setTargetSize(QSize(426, 240));
    // An unchanged target leaves the need unchanged, and the track must not signal it again.
    QCOMPARE(changed.count(), changes);
    tile.renderer->dispose();
    QCOMPARE(track->neededViewSize(), Needed());
    QCOMPARE(changed.count(), changes + 1);
}

void TestVideoRenderer::frameValueFollowsTheShownTrack()
{
    MediaDevices devices(FakeMedia::Working);
    const StreamPtr stream = devices.createLocalMediaStream(QStringLiteral("local"));
    Screen screen;
    screen.renderer->setSourceStream(stream);
    // A stream without a video track is no source. The renderer has to follow the stream and pick
    // up the track that is added later.
    QVERIFY(!screen.renderer->hasSource());

    const auto first = startedPattern(hd);
    QVERIFY(first);
    stream->addTrack(first);
    QVERIFY(screen.renderer->hasSource());
    QTRY_VERIFY(screen.shown.frames >= 5);
    QCOMPARE(screen.renderer->frameWidth(), 1280);
    QCOMPARE(screen.frameChanged.count(), 1);

    // Only the first video track is shown.
    const auto audio = test::runTask(devices.getUserMedia(test::json(R"({"audio": true})")));
    QVERIFY2(audio.value, qPrintable(audio.failure));
    // Put between the two video tracks, so the change to the second one must also step over an
    // audio track.
    stream->addTrack((*audio.value)->tracks().value(0));
    const auto second = startedPattern(odd);
    QVERIFY(second);
    stream->addTrack(second);
    // Starts the count afresh: the next five pictures were drawn with the second video track
    // already in the stream.
    screen.shown.frames = 0;
    QTRY_VERIFY(screen.shown.frames >= 5);
    QCOMPARE(screen.renderer->frameWidth(), 1280);
    QCOMPARE(screen.frameChanged.count(), 1);

    stream->removeTrack(first);
    // The new size is known only once a picture of the second track has come through, so it is
    // waited for.
    QTRY_COMPARE(screen.renderer->frameWidth(), 322);
    QCOMPARE(screen.renderer->frameHeight(), 242);
    screen.shown.frames = 0;
    QTRY_VERIFY(screen.shown.frames >= 5);
    // I420 copies keep a height only when it is a multiple of 4.
    QCOMPARE(screen.shown.last.size(), QSize(322, 240));
    // One signal more, not two: the value goes straight from the first track's size to the
    // second's, without a step through 0.
    QCOMPARE(screen.frameChanged.count(), 2);

    // No video left: nothing to show, and no stale picture.
    stream->removeTrack(second);
    QVERIFY(!screen.renderer->hasSource());
    QCOMPARE(screen.renderer->frameWidth(), 0);
    QCOMPARE(screen.frameChanged.count(), 3);
    // The sink was given an invalid frame, which clears the last picture instead of leaving it
    // standing.
    QVERIFY(!screen.shown.last.isValid());
}

void TestVideoRenderer::rotationComesFromTheOrientationTag_data()
{
    QTest::addColumn<QString>("orientation");
    QTest::addColumn<int>("rotation");
    QTest::newRow("quarter turn") << "rotate-90" << 90;
    QTest::newRow("upside down") << "rotate-180" << 180;
    QTest::newRow("three quarters") << "rotate-270" << 270;
    // Only the angle is reported; the mirroring in the tag does not show in frameRotation.
    QTest::newRow("mirrored quarter turn") << "flip-rotate-90" << 90;
    QTest::newRow("upright") << "rotate-0" << 0;
}

void TestVideoRenderer::rotationComesFromTheOrientationTag()
{
    QFETCH(QString, orientation);
    QFETCH(int, rotation);
    const auto track = startedPattern(odd);
    QVERIFY(track);
    const StreamPtr stream = std::make_shared<MediaStream>(QStringLiteral("tagged"));
    stream->addTrack(track);
    Screen screen;
    screen.renderer->setSourceStream(stream);
    // Waits for the first size, so that the tag arrives as a change to a running picture and its
    // signal can be counted apart.
    QTRY_COMPARE(screen.frameChanged.count(), 1);
    QCOMPARE(screen.renderer->frameRotation(), 0);

    GstElement *source = gst_bin_get_by_name(GST_BIN(track->pipeline()), "source");
    GstTagList *tags = gst_tag_list_new(GST_TAG_IMAGE_ORIENTATION, orientation.toUtf8().constData(), nullptr);
    // Sending takes over the event, and the event took over the tag list, so neither is released
    // here. Only the reference to the source element is.
    QVERIFY(gst_element_send_event(source, gst_event_new_tag(tags)));
    gst_object_unref(source);
    // An upright tag changes nothing, so there is no signal to wait for. Ten more pictures pass
    // instead, and the count must still be 1.
    if (rotation == 0) {
        screen.shown.frames = 0;
        QTRY_VERIFY(screen.shown.frames >= 10);
        QCOMPARE(screen.frameChanged.count(), 1);
    } else {
        QTRY_COMPARE(screen.renderer->frameRotation(), rotation);
        screen.shown.frames = 0;
        QTRY_VERIFY(screen.shown.frames >= 5);
        // One signal for the rotation, although several pictures follow it.
        QCOMPARE(screen.frameChanged.count(), 2);
    }
    // A quarter turn does not swap the sides: the width remains that of the unrotated picture.
    QCOMPARE(screen.renderer->frameWidth(), 322);
}

void TestVideoRenderer::withoutSinkNothingIsDrawn()
{
    const auto track = startedPattern(odd);
    QVERIFY(track);
    const StreamPtr stream = std::make_shared<MediaStream>(QStringLiteral("s"));
    stream->addTrack(track);
    VideoRenderer renderer;
    QCOMPARE(test::finish(renderer.initialize()), QString());
    renderer.setSourceStream(stream);
    // The size is known without a sink; pictures need one.
    QTRY_COMPARE(renderer.frameWidth(), 322);

    QVideoSink sink;
    SinkWatch shown(&sink);
    QSignalSpy sinkChanged(&renderer, &VideoRenderer::videoSinkChanged);
    renderer.setVideoSink(&sink);
    // The same sink a second time is no change and must not signal.
    renderer.setVideoSink(&sink);
    QCOMPARE(sinkChanged.count(), 1);
    QTRY_VERIFY(shown.frames >= 3);
    renderer.setVideoSink(nullptr);
    // Read once the sink is detached; from here on even a picture already queued for the main
    // thread must not reach it.
    const int drawn = shown.frames;
    letPicturesPass(*track, 10);
    QCOMPARE(shown.frames, drawn);
}

void TestVideoRenderer::disposeStopsDrawingForGood()
{
    const auto track = startedPattern(hd);
    QVERIFY(track);
    const StreamPtr stream = std::make_shared<MediaStream>(QStringLiteral("s"));
    stream->addTrack(track);
    Screen screen;
    screen.renderer->setSourceStream(stream);
    QTRY_VERIFY(screen.shown.frames >= 3);

    screen.renderer->dispose();
    const int drawn = screen.shown.frames;
    QVERIFY(!screen.renderer->hasSource());
    QVERIFY(!screen.renderer->videoSink());
    // After dispose() a new source, a new sink and another initialize() must not bring drawing
    // back. They raise no error either, and a second dispose() is harmless.
    screen.renderer->setSourceStream(stream);
    screen.renderer->setVideoSink(&screen.sink);
    QCOMPARE(test::finish(screen.renderer->initialize()), QString());
    screen.renderer->dispose();
    // The track itself runs on for its other users.
    letPicturesPass(*track, 10);
    QCOMPARE(screen.shown.frames, drawn);
    // Shows that the source set after dispose() was not taken.
    QVERIFY(!screen.renderer->hasSource());
}

void TestVideoRenderer::teardownWhilePicturesAreInFlight_data()
{
    QTest::addColumn<QString>("gone");
    QTest::newRow("renderer") << "renderer";
    QTest::newRow("track") << "track";
    QTest::newRow("sink") << "sink";
}

void TestVideoRenderer::teardownWhilePicturesAreInFlight()
{
    QFETCH(QString, gone);
    MediaDevices devices(FakeMedia::Working);
    auto captured = test::runTask(devices.getUserMedia(test::json(R"({"video": true})")));
    QVERIFY2(captured.value, qPrintable(captured.failure));
    const StreamPtr stream = *captured.value;
    // Drops the outcome's reference to the stream, so that it does not keep the track alive in the
    // case where the track goes.
    captured.value.reset();
    auto sink = std::make_unique<QVideoSink>();
    SinkWatch shown(sink.get());
    auto renderer = std::make_unique<VideoRenderer>();
    QCOMPARE(test::finish(renderer->initialize()), QString());
    renderer->setVideoSink(sink.get());
    renderer->setSourceStream(stream);
    // Makes sure that pictures are flowing, so the teardown below meets some on their way between
    // the streaming thread and the main thread.
    QTRY_VERIFY(shown.frames >= 3);

    if (gone == QLatin1String("renderer")) {
        renderer.reset();
    } else if (gone == QLatin1String("track")) {
        // The renderer held the last reference: the pipeline goes down while it draws.
        stream->removeTrack(stream->tracks().value(0));
    } else {
        // The sink goes while the renderer still points to it. The renderer has to notice this by
        // itself, which the check of videoSink() confirms.
        sink.reset();
    }
    // Returns early because the stream has no track left to pace letPicturesPass.
    if (gone == QLatin1String("track")) {
        QTRY_VERIFY(!renderer->hasSource());
        QCOMPARE(renderer->frameWidth(), 0);
        return;
    }
    // The pictures that were on their way, and more, go nowhere.
    letPicturesPass(*stream->tracks().value(0), 10);
    // Losing the sink does not take the source away, so the frame value stays known. With the
    // renderer gone there is nothing to ask: that case passes by not crashing.
    if (gone == QLatin1String("sink")) {
        QVERIFY(!renderer->videoSink());
        QCOMPARE(renderer->frameWidth(), 1280);
    }
}

} // namespace corvane

// Sets up a GUI application where Qt Gui is linked, unlike the guiless main of the other tests
// here, so a Qt platform plugin has to be available.
QTEST_MAIN(corvane::TestVideoRenderer)
#include "test_video_renderer.moc"
