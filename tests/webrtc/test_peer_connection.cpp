// Two PeerConnections back to back on loopback, with real pipelines: the offerer
// sends the fake camera and microphone, the answerer receives. Both run full ICE.

#include "media_fixtures.h"

#include "platform/webrtc/capture_sources.h"
#include "platform/webrtc/dtls_fingerprint.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/replayed_track.h"

#include <gst/video/video.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <functional>
#include <map>

namespace corvane {

using namespace webrtc;

namespace {

using SdpEdit = std::function<QString(QString)>;

// Shared by the sender parameters, the replayed camera's caps and isSentPicture. It has to differ
// from the 320x240 source in replaceTrackKeepsPicturesComing, and stay big enough that a picture
// needs several packets, since callDeliversPictures expects fewer frames than packets.
const QSize sentSize{640, 360};

RtpSendParameters videoParameters(const QString &encodingName)
{
    RtpSendParameters parameters;
    parameters.kind = QStringLiteral("video");
    parameters.encodingName = encodingName;
    // unknownPayloadTypeIsDropped rewrites the VP8 number, 96, in the descriptions by its literal
    // value, so the two have to change together.
    parameters.payloadType = encodingName == QLatin1String("H264") ? 102 : 96;
    parameters.clockRate = 90000;
    // Different from the audio ssrc. callDeliversPictures expects the answerer's statistics to
    // show this same number for the received video.
    parameters.ssrc = 11111111;
    parameters.rtcpFeedback = {QStringLiteral("nack"), QStringLiteral("nack pli"), QStringLiteral("ccm fir")};
    if (encodingName == QLatin1String("H264")) {
        parameters.formatParameters = {{QStringLiteral("packetization-mode"), QStringLiteral("1")},
                                       {QStringLiteral("profile-level-id"), QStringLiteral("42e01f")},
                                       {QStringLiteral("level-asymmetry-allowed"), QStringLiteral("1")}};
    }
    parameters.frameSize = sentSize;
    parameters.frameRate = 30;
    return parameters;
}

RtpSendParameters audioParameters()
{
    RtpSendParameters parameters;
    parameters.kind = QStringLiteral("audio");
    parameters.encodingName = QStringLiteral("OPUS");
    parameters.payloadType = 111;
    // Opus is announced in SDP as 48000 Hz with two channels whatever the sound itself is, so the
    // clock rate and the channel count belong together.
    parameters.clockRate = 48000;
    parameters.channels = 2;
    parameters.ssrc = 22222222;
    return parameters;
}

// (mid, kind) of every m-section, in order.
QList<std::pair<QString, QString>> sectionsOf(const QString &sdp)
{
    QList<std::pair<QString, QString>> sections;
    // Empty until the first m-line, so nothing in the session part can be taken for a section. A
    // section without an a=mid line leaves no entry.
    QString kind;
    for (const QString &line : sdp.split(QStringLiteral("\r\n"))) {
        // "m=video 9 UDP/TLS/RTP/SAVPF 96" loses its first two characters, and the first word of
        // the rest, "video", is the kind.
        if (line.startsWith(QLatin1String("m=")))
            kind = line.mid(2).section(QLatin1Char(' '), 0, 0);
        else if (line.startsWith(QLatin1String("a=mid:")) && !kind.isEmpty())
            sections.append({line.mid(6), kind});
    }
    return sections;
}

// Applies `edit` to every line of the m-section of `kind`.
QString editSection(const QString &sdp, const QString &kind, const std::function<QString(QString)> &edit)
{
    // Split and joined with the same separator, so lines that `edit` leaves alone, the empty one
    // after the last line break included, come out unchanged.
    QStringList lines = sdp.split(QStringLiteral("\r\n"));
    bool inside = false;
    for (QString &line : lines) {
        // The m-line switches `inside` before the check below, so it is itself passed to `edit`;
        // renumberPayloadType depends on that for the format list.
        if (line.startsWith(QLatin1String("m=")))
            inside = line.startsWith(QStringLiteral("m=%1 ").arg(kind));
        if (inside)
            line = edit(line);
    }
    return lines.join(QStringLiteral("\r\n"));
}

// From 96 to 100, "m=video 9 UDP/TLS/RTP/SAVPF 96 97" becomes "... 100 97" and "a=fmtp:97 apt=96"
// becomes "a=fmtp:97 apt=100". The lazy group steps over formats listed before the wanted one, and
// the word boundary keeps 96 from matching the start of a longer number.
QString renumberPayloadType(const QString &sdp, int from, int to)
{
    // Where a payload type stands: the m-line's format list, the attributes naming one,
    // and the RTX pairing.
    const QRegularExpression places(
        QStringLiteral("(^m=video \\S+ \\S+(?: \\d+)*? |^a=(?:rtpmap|rtcp-fb|fmtp):|apt=)%1\\b").arg(from));
    return editSection(sdp, QStringLiteral("video"), [&places, to](QString line) {
        // For 100 the replacement reads "\1100". Qt takes a second digit into the group number
        // only if the pattern has that many groups, so with a single capturing group this is group
        // 1 followed by the text "100".
        return line.replace(places, QStringLiteral("\\1%1").arg(to));
    });
}

// The same digest with its first byte changed.
QString tamperFingerprints(QString sdp)
{
    // Only sha-256 lines with upper-case hex match; a fingerprint written otherwise would pass
    // through unchanged.
    static const QRegularExpression fingerprint(QStringLiteral("(a=fingerprint:sha-256 )([0-9A-F]{2})"));
    QRegularExpressionMatch match = fingerprint.match(sdp);
    while (match.hasMatch()) {
        // The result is still two hex digits, so the description parses and the mismatch shows
        // only when the certificate is compared. A first byte that is already 00 becomes FF, as
        // writing 00 again would change nothing.
        const QString flipped = match.captured(2) == QLatin1String("00") ? QStringLiteral("FF") : QStringLiteral("00");
        sdp.replace(match.capturedStart(2), 2, flipped);
        // Two characters replaced two, so the end of the old match is still the right place to go
        // on from. Searching from the start would find the same fingerprint again without end.
        match = fingerprint.match(sdp, match.capturedEnd());
    }
    return sdp;
}

// Pictures of the sent size, as the renderers take them.
bool isSentPicture(GstSample *sample)
{
    GstVideoInfo info;
    // The caps are parsed first: `info` holds nothing usable until that has succeeded, and the &&
    // chain stops there if it fails.
    return gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
           && GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420 && GST_VIDEO_INFO_WIDTH(&info) == sentSize.width()
           && GST_VIDEO_INFO_HEIGHT(&info) == sentSize.height();
}

// The middle of a picture is (nearly) black.
bool isDarkPicture(GstSample *sample)
{
    GstVideoInfo info;
    GstVideoFrame frame;
    // A picture that cannot be described or mapped counts as not dark, so it can never help a
    // darkness check to pass.
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
        || !gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return false;
    const auto *luma = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    // Rows lie `stride` bytes apart, which may be more than the width. For 640x360 this is the
    // byte at 180 * stride + 320.
    const guint8 middle = luma[(GST_VIDEO_INFO_HEIGHT(&info) / 2) * stride + GST_VIDEO_INFO_WIDTH(&info) / 2];
    gst_video_frame_unmap(&frame);
    // Black has luma 16 in the usual video range; the limit of 40 leaves room for what lossy
    // coding adds.
    return middle < 40;
}

QCoro::Task<> waitForCandidates(PeerConnection &connection)
{
    // At most 250 rounds of 20 ms, about five seconds. The wait ends at the first candidate, not
    // at the end of gathering, and it ends without an error when time runs out, so a missing
    // candidate shows up later as a call that does not connect.
    for (int round = 0; round < 250 && !connection.localDescription().contains(QLatin1String("a=candidate")); ++round)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
}

// A failed request gives an empty object and its reason is lost. Tests that care about the reason
// run getStats() themselves, as tamperedFingerprintFails does.
QJsonObject statsOf(PeerConnection &connection)
{
    const test::Outcome<QJsonObject> outcome = test::runTask(connection.getStats());
    return outcome.value.value_or(QJsonObject());
}

// Returns the first entry of that kind under "senders" or "receivers". Without one the result is
// an empty object whose numbers read as 0, so a check for more than 0 also proves that the entry
// is there.
QJsonObject entryOf(const QJsonObject &stats, const QString &side, const QString &kind)
{
    for (const QJsonValue &entry : stats.value(side).toArray()) {
        if (entry[QLatin1String("kind")] == kind)
            return entry.toObject();
    }
    return {};
}

// An offerer sending a camera and a microphone, an answerer receiving both.
class Call {
public:
    Call(TrackPtr camera, TrackPtr microphone)
        : camera(std::move(camera)), microphone(std::move(microphone))
    {
    }

    // Everything up to both sides running ICE; the offer and answer pass through the
    // edits on their way.
    QString negotiate(const QString &videoCodec, const SdpEdit &editOffer = {}, const SdpEdit &editAnswer = {})
    {
        // Both connections are made anew here, so offerer and answerer are null before negotiate()
        // has run.
        offerer = std::make_unique<PeerConnection>(PeerConnection::Configuration{});
        answerer = std::make_unique<PeerConnection>(PeerConnection::Configuration{});
        // The coroutine reaches the captured variables through the lambda object, not through its
        // own frame, so `body` has to exist for as long as the task runs.
        auto body = [&]() -> QCoro::Task<bool> {
            QCoro::Task<RtpSender *> addingVideo = offerer->addSender(videoParameters(videoCodec), camera);
            videoSender = co_await std::move(addingVideo);
            QCoro::Task<RtpSender *> addingAudio = offerer->addSender(audioParameters(), microphone);
            audioSender = co_await std::move(addingAudio);

            // Both senders are added before this point, so the offer has a section for each of
            // them.
            QCoro::Task<QString> offering = offerer->createOffer();
            const QString offer = co_await std::move(offering);
            QCoro::Task<> settingOffer = offerer->setLocalDescription(QStringLiteral("offer"), offer);
            co_await std::move(settingOffer);
            QCoro::Task<> offerCandidates = waitForCandidates(*offerer);
            co_await std::move(offerCandidates);

            // Read back from the connection instead of reusing `offer`: only the local description
            // gains the candidates gathered since it was set, and this exchange has no other way
            // to carry them.
            QString remoteOffer = offerer->localDescription();
            if (editOffer)
                remoteOffer = editOffer(remoteOffer);
            // The mids come from the offer the answerer is going to see, edits included, and each
            // receiver is registered before that offer is applied.
            for (const auto &[mid, kind] : sectionsOf(remoteOffer)) {
                // Keyed by kind, so this holds one video and one audio section; a second section
                // of the same kind would replace the first.
                mids[kind] = mid;
                received[kind] = answerer->addReceiver(mid, kind, QStringLiteral("remote-%1").arg(kind));
            }
            QCoro::Task<> settingRemoteOffer = answerer->setRemoteDescription(QStringLiteral("offer"), remoteOffer);
            co_await std::move(settingRemoteOffer);
            QCoro::Task<QString> answering = answerer->createAnswer();
            const QString answer = co_await std::move(answering);
            QCoro::Task<> settingAnswer = answerer->setLocalDescription(QStringLiteral("answer"), answer);
            co_await std::move(settingAnswer);
            QCoro::Task<> answerCandidates = waitForCandidates(*answerer);
            co_await std::move(answerCandidates);

            // As with the offer, the description is read after the wait so that it carries the
            // answerer's candidates.
            QString remoteAnswer = answerer->localDescription();
            if (editAnswer)
                remoteAnswer = editAnswer(remoteAnswer);
            QCoro::Task<> settingRemoteAnswer = offerer->setRemoteDescription(QStringLiteral("answer"), remoteAnswer);
            co_await std::move(settingRemoteAnswer);
            // Candidates travelled inside the descriptions and none are sent afterwards, so both
            // sides can be told that the list is complete.
            offerer->endOfRemoteCandidates();
            answerer->endOfRemoteCandidates();
            co_return true;
        };
        const test::Outcome<bool> outcome = test::runTask(body());
        // An empty string means success. A timeout gets a text of its own, so that it cannot be
        // mistaken for one.
        return outcome.timedOut ? QStringLiteral("timed out") : outcome.failure;
    }

    // Call after negotiate(), which returns without waiting for the connection. Both sides have to
    // report it, and a side that fails early still uses up the whole limit.
    bool connected(int limitMs = 15000)
    {
        return QTest::qWaitFor(
            [this] {
                return offerer->connectionState() == QLatin1String("connected")
                       && answerer->connectionState() == QLatin1String("connected");
            },
            limitMs);
    }

    TrackPtr camera;
    TrackPtr microphone;
    // Members go in reverse order of declaration: the connections are destroyed after the
    // references to the received tracks and before those to the camera and microphone they send.
    std::unique_ptr<PeerConnection> offerer;
    std::unique_ptr<PeerConnection> answerer;
    // Plain pointers handed out by addSender(), null until negotiate() has got that far. Nothing
    // here deletes them.
    RtpSender *videoSender = nullptr;
    RtpSender *audioSender = nullptr;
    // Both maps are keyed by "video" or "audio" and filled by negotiate(); at() throws for a kind
    // the offer did not contain.
    std::map<QString, QString> mids;
    std::map<QString, TrackPtr> received;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, a test once for each row of
// its _data function. The tests share the capture tracks that initTestCase starts, while each
// connection belongs to a single test.
class TestPeerConnection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void callDeliversPictures_data();
    void callDeliversPictures();
    void replaceTrackKeepsPicturesComing();
    void encodedTrackGoesOutAsItIs();
    void receivedTracksMuteAndStop();
    void unknownPayloadTypeIsDropped();
    void tamperedFingerprintFails();
    void busyConnectionsCloseAndDie_data();
    void busyConnectionsCloseAndDie();
    void badInputIsRefused_data();
    void badInputIsRefused();
    void fingerprintAttributes_data();
    void fingerprintAttributes();

private:
    Call newCall();
    // Waits until the test camera has taken `pictures` more: a clock at the pace of
    // media, for checks that something does not come.
    void letCameraPicturesPass(int pictures);
    // Whether the video the call receives turns dark, and stays so: the first dark
    // picture comes after what the old source had on its way.
    bool picturesTurnDark(const Call &call);

    // Started once and shared by the tests, so a test must leave them running and enabled for
    // those that follow.
    std::shared_ptr<CapturedTrack> _camera;
    std::shared_ptr<CapturedTrack> _microphone;
    std::shared_ptr<ReplayedVideoTrack> _replayedCamera;
};

void TestPeerConnection::initTestCase()
{
    // A failure in initTestCase keeps Qt Test from running any of the tests, which could not work
    // without the runtime or the tracks.
    QVERIFY2(initialize().ok(), qPrintable(initialize().problem));
    PeerConnection::prepareCertificate();
    QString failure;
    _camera = test::startTrack(fakeCamera(), &failure);
    QVERIFY2(_camera, qPrintable(failure));
    _microphone = test::startTrack(fakeMicrophone(), &failure);
    QVERIFY2(_microphone, qPrintable(failure));
    CaptureSource replayed = fakeReplayedCamera();
    // The source itself is asked for pictures of sentSize, because encodedTrackGoesOutAsItIs puts
    // what arrives from this track through isSentPicture.
    replayed.sourceCaps = QStringLiteral("video/x-raw,width=%1,height=%2,framerate=30/1")
                              .arg(sentSize.width())
                              .arg(sentSize.height());
    _replayedCamera = test::startTrack<ReplayedVideoTrack>(replayed, &failure);
    QVERIFY2(_replayedCamera, qPrintable(failure));
}

Call TestPeerConnection::newCall()
{
    return Call(_camera, _microphone);
}

void TestPeerConnection::letCameraPicturesPass(int pictures)
{
    // The watch counts from its creation, so only pictures taken after the call are waited for. On
    // a slow machine the wait stretches with the camera, up to 30 seconds.
    const test::SampleWatch clock(_camera->previewSamples());
    QVERIFY(QTest::qWaitFor([&] { return clock.total() >= pictures; }, 30000));
}

bool TestPeerConnection::picturesTurnDark(const Call &call)
{
    // The watch counts every picture in total() and those that satisfy isDarkPicture in passed().
    test::SampleWatch dark(call.received.at(QStringLiteral("video"))->previewSamples(), isDarkPicture);
    if (!QTest::qWaitFor([&] { return dark.passed() >= 1; }, 6000))
        return false;
    // Forgets the bright pictures of the old source, which would otherwise keep passed() below
    // total() for good.
    dark.restart();
    // Waits for pictures of any brightness: a bright one then shows as a difference between the
    // two counts, which the warning reports, and not as a timeout.
    if (!QTest::qWaitFor([&] { return dark.total() >= 2; }, 6000))
        return false;
    if (dark.passed() != dark.total())
        qWarning("%d of %d pictures dark", dark.passed(), dark.total());
    return dark.passed() == dark.total();
}

void TestPeerConnection::callDeliversPictures_data()
{
    QTest::addColumn<QString>("codec");
    QTest::newRow("VP8") << QStringLiteral("VP8");
    QTest::newRow("H264") << QStringLiteral("H264");
}

void TestPeerConnection::callDeliversPictures()
{
    QFETCH(QString, codec);
    Call call = newCall();
    // The row's codec name selects both the encoding and the payload type in videoParameters.
    const QString failure = call.negotiate(codec);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(call.videoSender->kind(), QStringLiteral("video"));
    QCOMPARE(call.videoSender->mid(), call.mids.at(QStringLiteral("video")));
    QCOMPARE(call.audioSender->mid(), call.mids.at(QStringLiteral("audio")));

    // Has to be in place before connected() runs the event loop, or the change to "connected" that
    // is counted further down could be missed.
    QSignalSpy offererStates(call.offerer.get(), &PeerConnection::connectionStateChanged);
    QVERIFY2(call.connected(),
             qPrintable(call.offerer->connectionState() + QLatin1Char('/') + call.answerer->connectionState()));

    const TrackPtr video = call.received.at(QStringLiteral("video"));
    const TrackPtr audio = call.received.at(QStringLiteral("audio"));
    test::SampleWatch pictures(video->previewSamples(), isSentPicture);
    test::SampleWatch sound(audio->previewSamples());
    QVERIFY2(
        QTest::qWaitFor([&] { return pictures.passed() >= 20; }, 15000),
        qPrintable(QStringLiteral("%1 of %2 pictures of the sent size").arg(pictures.passed()).arg(pictures.total())));
    // Twenty good pictures alone would not rule out some of another size or format among them;
    // equal counts do.
    QCOMPARE(pictures.passed(), pictures.total());
    QVERIFY(QTest::qWaitFor([&] { return sound.total() > 10; }, 5000));
    QCOMPARE(video->settings().value(QLatin1String("width")).toInt(), sentSize.width());
    QCOMPARE(video->settings().value(QLatin1String("height")).toInt(), sentSize.height());

    // Taken before the offerer's statistics. Each picture counted here had been sent by then, so
    // framesSent may be higher but not lower; counting afterwards could include pictures sent
    // since.
    const int picturesBeforeStats = pictures.total();
    const QJsonObject sent = statsOf(*call.offerer);
    const QJsonObject firstReceived = statsOf(*call.answerer);
    const auto framesDecoded = [](const QJsonObject &stats) {
        return entryOf(stats, QStringLiteral("receivers"), QStringLiteral("video")).value(QLatin1String("framesDecoded")).toInteger();
    };
    // The decoded pictures are counted as they come.
    QJsonObject laterReceived;
    // Each round asks the answerer again, and the last reply stays in laterReceived for the checks
    // that follow.
    QVERIFY(QTest::qWaitFor(
        [&] {
            laterReceived = statsOf(*call.answerer);
            return framesDecoded(laterReceived) > framesDecoded(firstReceived);
        },
        10000));
    for (const QString &kind : {QStringLiteral("audio"), QStringLiteral("video")}) {
        const QJsonObject sender = entryOf(sent, QStringLiteral("senders"), kind);
        QVERIFY2(sender.value(QLatin1String("packetsSent")).toInteger() > 0, qPrintable(kind));
        QVERIFY(sender.value(QLatin1String("bytesSent")).toInteger() > 0);
        QCOMPARE(sender.value(QLatin1String("mid")).toString(), call.mids.at(kind));
        const QJsonObject receiver = entryOf(laterReceived, QStringLiteral("receivers"), kind);
        QVERIFY2(receiver.value(QLatin1String("packetsReceived")).toInteger() > 0, qPrintable(kind));
        QCOMPARE(receiver.value(QLatin1String("mid")).toString(), call.mids.at(kind));
        // The receiver's ssrc is learnt from what the offerer sent, so both ends have to name the
        // same stream.
        QCOMPARE(receiver.value(QLatin1String("ssrc")).toInteger(), sender.value(QLatin1String("ssrc")).toInteger());
    }
    // Whole pictures, not packets: at this size a picture takes several packets.
    const QJsonObject videoSender = entryOf(sent, QStringLiteral("senders"), QStringLiteral("video"));
    const qint64 framesSent = videoSender.value(QLatin1String("framesSent")).toInteger();
    QVERIFY2(framesSent >= picturesBeforeStats, qPrintable(QString::number(framesSent)));
    QVERIFY(framesSent < videoSender.value(QLatin1String("packetsSent")).toInteger());
    // Sound has no pictures, and the key has to be absent, not merely 0.
    QVERIFY(!entryOf(sent, QStringLiteral("senders"), QStringLiteral("audio")).contains(QLatin1String("framesSent")));
    const QJsonObject videoReceiver = entryOf(laterReceived, QStringLiteral("receivers"), QStringLiteral("video"));
    QCOMPARE(videoReceiver.value(QLatin1String("width")).toInt(), sentSize.width());
    QCOMPARE(videoReceiver.value(QLatin1String("height")).toInt(), sentSize.height());

    // A state is told once, however often it is reached.
    QCOMPARE(offererStates.last().first().toString(), QStringLiteral("connected"));
    QCOMPARE(offererStates.count(QList<QVariant>{QStringLiteral("connected")}), 1);
    call.offerer->close();
    QCOMPARE(call.offerer->connectionState(), QStringLiteral("closed"));
    // A second close() must be accepted and must not announce "closed" again, as the count below
    // checks.
    call.offerer->close();
    QCOMPARE(offererStates.count(QList<QVariant>{QStringLiteral("closed")}), 1);
}

void TestPeerConnection::replaceTrackKeepsPicturesComing()
{
    Call call = newCall();
    const QString failure = call.negotiate(QStringLiteral("VP8"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(call.connected());
    // Kept to show at the end that none of the track changes touched the local description.
    const QString offer = call.offerer->localDescription();
    test::SampleWatch pictures(call.received.at(QStringLiteral("video"))->previewSamples(), isSentPicture);
    // The stream has to be running before the track is swapped, so that the checks after it are
    // about the swap and not about the start.
    QVERIFY(QTest::qWaitFor([&] { return pictures.passed() >= 5; }, 15000));

    // Another source of another size: scaled into the same stream, no renegotiation.
    QString startFailure;
    // Another size, another shape and half the frame rate: its pictures pass isSentPicture only if
    // they are scaled from 320x240 to 640x360 before they are encoded.
    const auto other = test::startTrack(
        test::testVideoSource(QStringLiteral("video/x-raw,width=320,height=240,framerate=15/1")), &startFailure);
    QVERIFY2(other, qPrintable(startFailure));
    call.videoSender->replaceTrack(other);
    QCOMPARE(call.videoSender->track(), TrackPtr(other));
    pictures.restart();
    QVERIFY(QTest::qWaitFor([&] { return pictures.passed() >= 10; }, 10000));
    // Late pictures of the camera do no harm here, since they have the sent size too. One unscaled
    // picture of the new source would make the counts differ.
    QCOMPARE(pictures.passed(), pictures.total());

    // No track: black pictures keep the stream alive.
    call.videoSender->replaceTrack(nullptr);
    QVERIFY(picturesTurnDark(call));

    // Returning from no track to a real one has to work as well, on the same sender.
    call.videoSender->replaceTrack(_camera);
    pictures.restart();
    QVERIFY(QTest::qWaitFor([&] { return pictures.passed() >= 10; }, 10000));
    QCOMPARE(call.offerer->localDescription(), offer);
    QCOMPARE(call.offerer->connectionState(), QStringLiteral("connected"));
    // By now the sender has the camera again, so stopping this source does not take the stream
    // with it.
    QCOMPARE(test::finish(other->stop()), QString());
}

void TestPeerConnection::encodedTrackGoesOutAsItIs()
{
    // newCall() would pass the raw camera; this call has to be negotiated with the encoded track
    // from the start.
    Call call(_replayedCamera, _microphone);
    const QString failure = call.negotiate(QStringLiteral("VP8"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(call.connected());
    test::SampleWatch pictures(call.received.at(QStringLiteral("video"))->previewSamples(), isSentPicture);
    QVERIFY2(
        QTest::qWaitFor([&] { return pictures.passed() >= 20; }, 15000),
        qPrintable(QStringLiteral("%1 of %2 pictures of the sent size").arg(pictures.passed()).arg(pictures.total())));
    QCOMPARE(pictures.passed(), pictures.total());

    // Raw pictures cannot join a stream of encoded ones: refused, the old track stays.
    QString refusal;
    // replaceTrack() reports a refusal by throwing at once, unlike addSender(), whose refusal is
    // read from its task below.
    try {
        call.videoSender->replaceTrack(_camera);
    } catch (const Error &error) {
        refusal = error.displayText();
    }
    QVERIFY2(refusal.startsWith(QLatin1String("NotSupportedError")), qPrintable(refusal));
    QCOMPARE(call.videoSender->track(), TrackPtr(_replayedCamera));
    // Pictures that keep coming show that the refused replacement did not disturb the running
    // stream.
    pictures.restart();
    QVERIFY(QTest::qWaitFor([&] { return pictures.passed() >= 10; }, 10000));

    // Nor does a sender of another codec take encoded pictures.
    PeerConnection other(PeerConnection::Configuration{});
    const QString otherCodec = test::runTask(other.addSender(videoParameters(QStringLiteral("H264")), _replayedCamera)).failure;
    QVERIFY2(otherCodec.startsWith(QLatin1String("NotSupportedError")), qPrintable(otherCodec));

    // The track's own black picture while it is disabled, its loop again after.
    _replayedCamera->setEnabled(false);
    QVERIFY(picturesTurnDark(call));
    _replayedCamera->setEnabled(true);
    // Black pictures have the sent size too, so `pictures` could not tell the loop from the black.
    // Dark ones still on their way only raise total(), which is not looked at here.
    test::SampleWatch bright(call.received.at(QStringLiteral("video"))->previewSamples(),
                             [](GstSample *sample) { return isSentPicture(sample) && !isDarkPicture(sample); });
    QVERIFY(QTest::qWaitFor([&] { return bright.passed() >= 10; }, 10000));
}

void TestPeerConnection::receivedTracksMuteAndStop()
{
    Call call = newCall();
    const QString failure = call.negotiate(QStringLiteral("VP8"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(call.connected());
    const TrackPtr video = call.received.at(QStringLiteral("video"));
    const TrackPtr audio = call.received.at(QStringLiteral("audio"));
    test::SampleWatch pictures(video->previewSamples());
    test::SampleWatch sound(audio->previewSamples());
    QVERIFY(QTest::qWaitFor([&] { return pictures.total() >= 5 && sound.total() >= 5; }, 15000));

    // The second setEnabled(false) changes nothing, so the signal has to come just once.
    QSignalSpy enabledChanges(video.get(), &MediaStreamTrack::enabledChanged);
    video->setEnabled(false);
    video->setEnabled(false);
    QCOMPARE(enabledChanges.count(), 1);
    letCameraPicturesPass(6); // what was on its way
    pictures.restart();
    letCameraPicturesPass(20);
    // Twenty camera pictures went by and none came out. A disabled received track delivers nothing
    // at all, whereas the disabled replayed track on the sending side delivers black.
    QCOMPARE(pictures.total(), 0);
    video->setEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return pictures.total() >= 5; }, 5000));

    // Stopping one receiver leaves the other and the connection running.
    QSignalSpy ended(video.get(), &MediaStreamTrack::ended);
    call.answerer->stopReceiver(call.mids.at(QStringLiteral("video")));
    // Checked without running the event loop in between, so ended() has to be emitted inside
    // stopReceiver() itself.
    QCOMPARE(ended.count(), 1);
    QVERIFY(video->isStopped());
    pictures.restart();
    sound.restart();
    QVERIFY(QTest::qWaitFor([&] { return sound.total() >= 50; }, 10000)); // a second
    QCOMPARE(pictures.total(), 0);
    QCOMPARE(call.answerer->connectionState(), QStringLiteral("connected"));

    // Closing ends the rest.
    QSignalSpy audioEnded(audio.get(), &MediaStreamTrack::ended);
    call.answerer->close();
    QCOMPARE(audioEnded.count(), 1);
    // The video track had already ended through stopReceiver(); closing must not announce it a
    // second time.
    QCOMPARE(ended.count(), 1);
}

void TestPeerConnection::unknownPayloadTypeIsDropped()
{
    // The answerer is told the video comes as payload type 100 while it keeps coming
    // as 96: every video packet carries a type it never negotiated (as mediasoup's
    // probation packets do).
    Call call = newCall();
    // The answerer reads 100 in the offer and answers with 100. The second edit turns that back
    // into 96, so the offerer finds its own number accepted and goes on sending with it.
    const QString failure = call.negotiate(
        QStringLiteral("VP8"), [](QString offer) { return renumberPayloadType(offer, 96, 100); },
        [](QString answer) { return renumberPayloadType(answer, 100, 96); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(call.connected());
    // Three seconds of sound, and of video packets of the unknown type beside it.
    test::SampleWatch sound(call.received.at(QStringLiteral("audio"))->previewSamples());
    QVERIFY(QTest::qWaitFor([&] { return sound.total() >= 150; }, 30000));
    // The unknown packets must be dropped quietly: neither the state nor the failure reason may
    // show a trace of them.
    QCOMPARE(call.answerer->connectionState(), QStringLiteral("connected"));
    QCOMPARE(call.answerer->failureReason(), QString());
    const QJsonObject stats = statsOf(*call.answerer);
    QCOMPARE(entryOf(stats, QStringLiteral("receivers"), QStringLiteral("video"))
                 .value(QLatin1String("framesDecoded"))
                 .toInt(),
             0);
}

void TestPeerConnection::tamperedFingerprintFails()
{
    Call call = newCall();
    // Only the answer is changed, so the offerer is the side that expects a wrong digest and
    // fails. Negotiation still succeeds, because the certificate is compared only in the later
    // DTLS handshake.
    const QString failure = call.negotiate(QStringLiteral("VP8"), {}, tamperFingerprints);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(QTest::qWaitFor([&] { return call.offerer->connectionState() == QLatin1String("failed"); }, 15000));
    QVERIFY2(call.offerer->failureReason().contains(QLatin1String("fingerprint")),
             qPrintable(call.offerer->failureReason()));
    // Run directly and not through statsOf(), which would drop the failure text checked next.
    const test::Outcome<QJsonObject> stats = test::runTask(call.offerer->getStats());
    QVERIFY(stats.failure.contains(QLatin1String("closed")));
    // Nothing of the failed side's media reaches the other side any more.
    test::SampleWatch pictures(call.received.at(QStringLiteral("video"))->previewSamples());
    letCameraPicturesPass(15); // what was on its way
    pictures.restart();
    letCameraPicturesPass(30);
    QCOMPARE(pictures.total(), 0);
}

void TestPeerConnection::busyConnectionsCloseAndDie_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::addColumn<QString>("busyWith");
    // Two ways to end the connection times three kinds of unfinished work make six rows.
    for (const bool destroy : {false, true}) {
        const QString how = destroy ? QStringLiteral("destroyed") : QStringLiteral("closed");
        for (const QString &busyWith : {QStringLiteral("offer"), QStringLiteral("sender"), QStringLiteral("ice")})
            QTest::addRow("%s while %s", qPrintable(how), qPrintable(busyWith)) << destroy << busyWith;
    }
}

void TestPeerConnection::busyConnectionsCloseAndDie()
{
    QFETCH(bool, destroy);
    QFETCH(QString, busyWith);
    Call call = newCall();
    // These hold the unfinished operation, so that its outcome can still be read after the
    // connection has been closed or destroyed.
    std::optional<QCoro::Task<QString>> offering;
    std::optional<QCoro::Task<RtpSender *>> adding;
    // negotiate() returns without waiting for the connection, so the offerer is closed while it is
    // still connecting.
    if (busyWith == QLatin1String("ice")) {
        const QString failure = call.negotiate(QStringLiteral("VP8"));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    } else {
        call.offerer = std::make_unique<PeerConnection>(PeerConnection::Configuration{});
        if (busyWith == QLatin1String("offer")) {
            // webrtcbin answers on its own thread: the reply is still on its way.
            offering = call.offerer->createOffer();
        } else {
            // QCoro tasks start when they are called, so the work is under way although nothing
            // awaits it yet.
            adding = call.offerer->addSender(videoParameters(QStringLiteral("VP8")), _camera);
        }
    }

    if (destroy)
        call.offerer.reset();
    else
        call.offerer->close();

    if (offering) {
        // The pending task has to finish with an error even if its connection is gone. Without the
        // time limit, a task that is never resumed would hang the test.
        const test::Outcome<QString> outcome = test::runTask(std::move(*offering), std::chrono::seconds(10));
        QVERIFY(!outcome.timedOut);
        QVERIFY2(outcome.failure.contains(QLatin1String("closed")), qPrintable(outcome.failure));
    }
    if (adding) {
        const test::Outcome<RtpSender *> outcome = test::runTask(std::move(*adding), std::chrono::seconds(10));
        QVERIFY(!outcome.timedOut);
        QVERIFY2(outcome.failure.contains(QLatin1String("closed")), qPrintable(outcome.failure));
    }
    // Null in the "destroyed" rows. A closed connection must also refuse work that is only started
    // afterwards.
    if (call.offerer) {
        QCOMPARE(call.offerer->connectionState(), QStringLiteral("closed"));
        const test::Outcome<QString> late = test::runTask(call.offerer->createOffer());
        QVERIFY2(late.failure.contains(QLatin1String("closed")), qPrintable(late.failure));
    }
    // The other side lives on until it goes too.
    call.answerer.reset();
}

void TestPeerConnection::badInputIsRefused_data()
{
    // `what` chooses the branch in badInputIsRefused, and for "pranswer" and "G722" it is also the
    // bad value itself. `expected` is how the error text has to begin.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unreadable remote description") << QStringLiteral("garbage") << QStringLiteral("SyntaxError");
    QTest::newRow("description without media") << QStringLiteral("no media") << QStringLiteral("SyntaxError");
    QTest::newRow("unknown description type") << QStringLiteral("pranswer") << QStringLiteral("TypeError");
    QTest::newRow("answer without an offer") << QStringLiteral("early answer") << QStringLiteral("OperationError");
    QTest::newRow("codec we cannot encode") << QStringLiteral("G722") << QStringLiteral("NotSupportedError");
    QTest::newRow("payload type out of range") << QStringLiteral("pt 200") << QStringLiteral("NotSupportedError");
    QTest::newRow("receiver of no kind") << QStringLiteral("text receiver") << QStringLiteral("TypeError");
    QTest::newRow("second receiver for a mid") << QStringLiteral("mid twice") << QStringLiteral("InvalidStateError");
}

void TestPeerConnection::badInputIsRefused()
{
    QFETCH(QString, what);
    QFETCH(QString, expected);
    PeerConnection connection(PeerConnection::Configuration{});
    // A readable session header without any m-line, used alone for "no media" and as the head of
    // audioOnly.
    const QString noMedia = QStringLiteral("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
    // A complete audio section, so that the rows using it are refused for the description type or
    // the missing offer and not for the SDP.
    const QString audioOnly =
        noMedia
        + QStringLiteral(
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=sendonly\r\n"
            "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
            "a=fingerprint:sha-256 "
            "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
            "a=setup:passive\r\na=rtcp-mux\r\na=rtpmap:111 OPUS/48000/2\r\n");
    QString failure;
    // addReceiver() throws directly while the other calls fail through their task; both ways end
    // up as text in `failure`.
    try {
        if (what == QLatin1String("garbage")) {
            failure = test::finish(connection.setRemoteDescription(QStringLiteral("offer"), QStringLiteral("hello")));
        } else if (what == QLatin1String("no media")) {
            failure = test::finish(connection.setRemoteDescription(QStringLiteral("offer"), noMedia));
        } else if (what == QLatin1String("pranswer")) {
            failure = test::finish(connection.setRemoteDescription(what, audioOnly));
        } else if (what == QLatin1String("early answer")) {
            failure = test::finish(connection.setRemoteDescription(QStringLiteral("answer"), audioOnly));
        } else if (what == QLatin1String("G722") || what == QLatin1String("pt 200")) {
            // Valid parameters with a single field spoilt. An RTP payload type has seven bits, so
            // 127 is the highest and 200 does not fit.
            RtpSendParameters parameters = audioParameters();
            if (what == QLatin1String("G722"))
                parameters.encodingName = what;
            else
                parameters.payloadType = 200;
            failure = test::runTask(connection.addSender(parameters, _microphone)).failure;
        } else if (what == QLatin1String("text receiver")) {
            connection.addReceiver(QStringLiteral("0"), QStringLiteral("text"), QStringLiteral("t"));
        } else {
            // The first receiver is accepted. The second takes the same mid, and its different
            // kind does not make it acceptable.
            connection.addReceiver(QStringLiteral("0"), QStringLiteral("audio"), QStringLiteral("a"));
            connection.addReceiver(QStringLiteral("0"), QStringLiteral("video"), QStringLiteral("v"));
        }
    } catch (const Error &error) {
        failure = error.displayText();
    }
    // If the bad input was accepted, `failure` is still empty and does not start with the expected
    // name, so the row fails.
    QVERIFY2(failure.startsWith(expected), qPrintable(failure));
    // A refusal is not the end of the connection.
    QCOMPARE(connection.connectionState(), QStringLiteral("new"));
    QVERIFY(test::runTask(connection.createOffer()).failure.isEmpty());
}

void TestPeerConnection::fingerprintAttributes_data()
{
    // An empty algorithm marks a row whose attribute has to be rejected; its digest size is then
    // not looked at.
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<int>("digestSize");
    const QString sha256 = QStringLiteral(
        "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
    QTest::newRow("sha-256") << QStringLiteral("sha-256 ") + sha256 << QStringLiteral("sha-256") << 32;
    // Hash names and hex digits are read in either case, and the name comes out in lower case.
    QTest::newRow("upper-case name, lower-case hex")
        << QStringLiteral("SHA-256 ") + sha256.toLower() << QStringLiteral("sha-256") << 32;
    QTest::newRow("sha-1") << QStringLiteral("sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33")
                           << QStringLiteral("sha-1") << 20;
    QTest::newRow("digest too short") << QStringLiteral("sha-256 AB:CD") << QString() << 0;
    // Sixteen bytes, the right length for MD5, so it is the hash and not the digest size that has
    // to cause the refusal.
    QTest::newRow("unknown hash") << QStringLiteral("md5 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF") << QString()
                                  << 0;
    // Twenty bytes, as SHA-1 needs, with only the first not being hex, so the length check cannot
    // be what rejects it.
    QTest::newRow("not hex") << QStringLiteral("sha-1 zz:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33")
                             << QString() << 0;
    QTest::newRow("no digest") << QStringLiteral("sha-256") << QString() << 0;
    QTest::newRow("empty") << QString() << QString() << 0;
}

void TestPeerConnection::fingerprintAttributes()
{
    QFETCH(QString, attribute);
    QFETCH(QString, algorithm);
    QFETCH(int, digestSize);
    const std::optional<Fingerprint> fingerprint = Fingerprint::parse(attribute);
    QCOMPARE(fingerprint.has_value(), !algorithm.isEmpty());
    // A rejected attribute has nothing more to compare, and the optional must not be dereferenced.
    if (!fingerprint)
        return;
    QCOMPARE(fingerprint->algorithm, algorithm);
    QCOMPARE(fingerprint->digest.size(), digestSize);
    // Text that is not a certificate must count as no match, even with a well-formed fingerprint
    // to compare it with.
    QVERIFY(!matchesAny(QStringLiteral("no certificate"), {*fingerprint}));
}

} // namespace corvane

// Supplies main() with the application object whose event loop the waits and coroutines run on.
// The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(corvane::TestPeerConnection)
#include "test_peer_connection.moc"
