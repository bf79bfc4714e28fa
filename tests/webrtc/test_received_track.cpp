// Received tracks decode in the connection's pipeline, which keeps running while
// streams come and go. Here the pipeline is a plain one, with live RTP streams in place
// of a webrtcbin's pads.
#include "media_fixtures.h"

#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/received_track.h"

#include <QTest>

namespace corvane {

using namespace webrtc;

namespace {

// Whether an RTP packet of VP8 begins a key frame: the descriptor's S bit, and the P bit
// of the VP8 header after it clear.
bool startsKeyFrame(const guint8 *packet, gsize size)
{
    gsize at = 12; // the RTP header, without CSRCs or extensions as rtpvp8pay makes it
    if (size <= at || !(packet[at] & 0x10))
        return false;
    if (packet[at] & 0x80) { // X: the extension byte says what follows
        const guint8 extension = packet[++at];
        if (extension & 0x80) // I: a 7 or 15 bit picture id
            at += size > at + 1 && (packet[at + 1] & 0x80) ? 2 : 1;
        if (extension & 0x40) // L
            ++at;
        if (extension & 0x30) // T or K
            ++at;
    }
    ++at;
    return size > at && !(packet[at] & 0x01);
}

// A live pipeline of `count` VP8 RTP streams, each offering a pad to link a decoder to
// (it drops what comes while nothing is linked, as the connection's pads are held).
class RtpStreams {
public:
    explicit RtpStreams(int count)
    {
        QString description;
        for (int index = 0; index < count; ++index) {
            description += QStringLiteral("videotestsrc is-live=true pattern=ball ! video/x-raw,width=160,height=120,"
                                          "framerate=30/1 ! vp8enc deadline=1 keyframe-max-dist=100000 ! rtpvp8pay "
                                          "! tee name=stream%1 allow-not-linked=true ")
                               .arg(index);
        }
        GError *error = nullptr;
        pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
        if (error)
            g_error_free(error);
        for (int index = 0; index < count && pipeline; ++index) {
            GstElement *tee = gst_bin_get_by_name(GST_BIN(pipeline), qPrintable(QStringLiteral("stream%1").arg(index)));
            pads.push_back(gst_element_request_pad_simple(tee, "src_%u"));
            gst_object_unref(tee);
        }
    }
    ~RtpStreams()
    {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        for (GstPad *pad : pads)
            gst_object_unref(pad);
    }

    bool play() { return pipeline && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }
    // Whether the stream's caps (which name the codec) are on its pad.
    bool flowing(int index) const { return gst_pad_has_current_caps(pads.at(index)); }
    // From now on nothing a decoder can start from passes the pad, and asking for a
    // key frame gets none: a sender whose pictures never get through.
    void withoutKeyFrames(int index)
    {
        gst_pad_add_probe(pads.at(index), GST_PAD_PROBE_TYPE_BUFFER,
                          [](GstPad *, GstPadProbeInfo *info, gpointer) {
                              GstMapInfo map;
                              if (!gst_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), &map, GST_MAP_READ))
                                  return GST_PAD_PROBE_DROP;
                              const bool key = startsKeyFrame(map.data, map.size);
                              gst_buffer_unmap(GST_PAD_PROBE_INFO_BUFFER(info), &map);
                              return key ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
                          }, nullptr, nullptr);
        gst_pad_add_probe(pads.at(index), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
                          [](GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
    }

    GstElement *pipeline = nullptr;
    std::vector<GstPad *> pads;
};

} // namespace

class TestReceivedTrack : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(initialize().ok(), qPrintable(initialize().problem)); }
    void aStreamThatNeverDeliversHoldsNoOtherBack();
};

// A consumer whose sender leaves before its first picture reaches the decoder's end
// must not stop the pictures of streams linked after it: the connection's pipeline is
// not allowed to wait for that stream.
void TestReceivedTrack::aStreamThatNeverDeliversHoldsNoOtherBack()
{
    RtpStreams streams(2);
    QVERIFY(streams.play());
    QVERIFY(QTest::qWaitFor([&] { return streams.flowing(0) && streams.flowing(1); }, 10000));

    ReceivedTrack silent(QStringLiteral("silent"), QStringLiteral("video"));
    streams.withoutKeyFrames(0);
    silent.decode(streams.pipeline, streams.pads.at(0));

    ReceivedTrack next(QStringLiteral("next"), QStringLiteral("video"));
    test::SampleWatch pictures(next.previewSamples());
    next.decode(streams.pipeline, streams.pads.at(1));
    QVERIFY2(QTest::qWaitFor([&] { return pictures.total() >= 10; }, 10000),
             qPrintable(QStringLiteral("%1 pictures").arg(pictures.total())));

    next.end(false);
    silent.end(false);
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestReceivedTrack)
#include "test_received_track.moc"
