// Matching our codecs with a mediasoup router's, and the RTP parameters that come of it.
#include "platform/async/errors.h"
#include "platform/sfu/json_fields.h"
#include "platform/sfu/ortc.h"
#include "router_capabilities.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace corvane {

using namespace sfu;

namespace {

// QJsonDocument only takes an object or an array, so the value is split by type. Anything that is
// neither, a missing key included, goes through toArray() and prints as "[]", so codec parameters
// that are absent show up as a difference from "{}". QJsonObject keeps its keys sorted, which is
// why the expected texts below list theirs alphabetically.
QString compact(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
}

// One line per receive codec: "video/VP8 101 90000 {} nack|nack pli|ccm fir".
QStringList codecLines(const QJsonObject &capabilities)
{
    QStringList lines;
    for (const QJsonValue &value : capabilities.value(QStringLiteral("codecs")).toArray()) {
        const QJsonObject codec = value.toObject();
        QStringList feedback;
        // Each entry is parsed and written back through RtcpFeedback, so a type and its parameter
        // join into one text: {"type":"nack","parameter":"pli"} becomes "nack pli".
        for (const QJsonValue &entry : codec.value(QStringLiteral("rtcpFeedback")).toArray())
            feedback.append(RtcpFeedback::fromJson(JsonFields(entry.toObject(), QStringLiteral("fb"))).sdpText());
        QString line = QStringLiteral("%1 %2 %3").arg(codec.value(QStringLiteral("mimeType")).toString())
                           .arg(codec.value(QStringLiteral("preferredPayloadType")).toInt())
                           .arg(codec.value(QStringLiteral("clockRate")).toInt());
        // The channel count is tied to the key being present, not to its value. Opus reads
        // "48000/2", and a video codec that gained a channels key would no longer match its
        // expected line.
        if (codec.contains(QStringLiteral("channels")))
            line += QStringLiteral("/%1").arg(codec.value(QStringLiteral("channels")).toInt());
        line += QLatin1Char(' ') + compact(codec.value(QStringLiteral("parameters")));
        // Without feedback the line ends after the parameters, with no trailing space, as in
        // "audio/opus 100 48000/2 {}".
        if (!feedback.isEmpty())
            line += QLatin1Char(' ') + feedback.join(QLatin1Char('|'));
        lines.append(line);
    }
    return lines;
}

// One line per header extension in the form "audio 1 urn:ietf:params:rtp-hdrext:sdes:mid
// sendrecv": kind, preferred id, URI, direction. The URI and the direction go in with a single
// arg() call, so a percent sign in the URI can't be taken for the next placeholder.
QStringList extensionLines(const QJsonObject &capabilities)
{
    QStringList lines;
    for (const QJsonValue &value : capabilities.value(QStringLiteral("headerExtensions")).toArray()) {
        const QJsonObject extension = value.toObject();
        lines.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(extension.value(QStringLiteral("kind")).toString())
                         .arg(extension.value(QStringLiteral("preferredId")).toInt())
                         .arg(extension.value(QStringLiteral("uri")).toString(),
                              extension.value(QStringLiteral("direction")).toString()));
    }
    return lines;
}

// Runs the two steps the tests build on: parse the router's JSON, then match it against our native
// capabilities. Both can throw, the parser on malformed input and the match with a StateError when
// neither audio nor video has a codec in common, so callers that expect a failure put this call
// inside their try block.
ortc::SharedCapabilities load(const QJsonObject &router)
{
    return ortc::SharedCapabilities::match(ortc::nativeCapabilities(), ortc::RtpCapabilities::fromJson(router));
}

// Pastes the text into {"codecs":...} unchanged, so it has to be a complete JSON value, usually an
// array. The same wrapper serves router capabilities and, in canReceive(), the RTP parameters of a
// stream.
QJsonObject withCodecs(const char *codecs)
{
    return parseJsonObject(QByteArray(R"({"codecs":)") + codecs + "}");
}

// A section as webrtcbin 1.22 offers it for a VP8 sender with NACK: its own RTX
// payload type (96, not the router's) and RTX SSRC, the mid extension under its id.
LocalMediaSection offeredVideoSection()
{
    LocalMediaSection section;
    section.kind = QStringLiteral("video");
    section.mid = QStringLiteral("video0");
    section.payloadTypes = {101, 96};
    section.encodingNames = {{101, QStringLiteral("VP8")}, {96, QStringLiteral("rtx")}};
    // The apt entry is what ties RTX type 96 to the VP8 stream under 101. The router's own RTX
    // type for VP8 is 102, so the test can tell which of the two numbers was taken.
    section.formatParameters = {{96, {{QStringLiteral("apt"), QStringLiteral("101")}}}};
    // The mid has id 3 here but 1 in the 3.8.4 router capabilities, so the id in the result shows
    // its source. The second extension is not among those we send to that router and must drop out
    // of the result.
    section.headerExtensions = {{QStringLiteral("urn:ietf:params:rtp-hdrext:sdes:mid"), 3},
                                {QStringLiteral("http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"), 4}};
    section.ssrcAttributes = {{123456789, {{QStringLiteral("cname"), QStringLiteral("user1@host-1")}}},
                              {2705893964, {{QStringLiteral("cname"), QStringLiteral("user1@host-1")}}}};
    // The group lists the media SSRC first and its RTX SSRC second. That order lets a lookup by
    // 123456789 find 2705893964 as the retransmission stream.
    section.fidGroups = {{123456789, 2705893964}};
    return section;
}

} // namespace

// Qt Test calls the private slots one after another, and a slot ending in _data fills the table of
// rows for the slot of the same name. A renamed test therefore needs its _data slot renamed with
// it. The class has no fields, and each test loads the capabilities it needs, so the tests don't
// depend on their order.
class TestSfuOrtc : public QObject {
    Q_OBJECT

private slots:
    void receiveCapabilitiesFollowTheRouter_data();
    void receiveCapabilitiesFollowTheRouter();
    void sendParametersUseTheRoutersNumbers_data();
    void sendParametersUseTheRoutersNumbers();
    void producedParametersFollowTheOffer();
    void producedAudioWithoutRtx();
    void senderParametersForThePeerConnection();
    void h264Matching_data();
    void h264Matching();
    void kindsWithoutSharedCodec_data();
    void kindsWithoutSharedCodec();
    void malformedCapabilitiesFail_data();
    void malformedCapabilitiesFail();
    void canReceive_data();
    void canReceive();
    void simulcastLayersFromTheServer_data();
    void simulcastLayersFromTheServer();
    void layerFollowsTheViewSize_data();
    void layerFollowsTheViewSize();
};

// Expected values are whole lines in the format of codecLines() and extensionLines(), in order. A
// change of order, number, parameter or feedback entry fails the comparison.
void TestSfuOrtc::receiveCapabilitiesFollowTheRouter_data()
{
    QTest::addColumn<QJsonObject>("router");
    QTest::addColumn<QStringList>("codecs");
    QTest::addColumn<QStringList>("extensions");

    const QString feedback = QStringLiteral("nack|nack pli|ccm fir");
    // This text has to match compact() byte for byte, so the keys stand in alphabetical order and
    // the numbers are unquoted.
    const QString h264 = QStringLiteral(R"({"level-asymmetry-allowed":1,"packetization-mode":1,"profile-level-id":"42e01f"})");
    QTest::newRow("mediasoup 3.8.4") << test::routerCapabilities384()
                                     << QStringList{QStringLiteral("audio/opus 100 48000/2 {}"),
                                                    QStringLiteral("video/VP8 101 90000 {} ") + feedback,
                                                    QStringLiteral(R"(video/rtx 102 90000 {"apt":101})"),
                                                    QStringLiteral("video/H264 103 90000 ") + h264 + QLatin1Char(' ') + feedback,
                                                    QStringLiteral(R"(video/rtx 104 90000 {"apt":103})")}
                                     << QStringList{QStringLiteral("audio 1 urn:ietf:params:rtp-hdrext:sdes:mid sendrecv"),
                                                    QStringLiteral("video 1 urn:ietf:params:rtp-hdrext:sdes:mid sendrecv")};
    // Router order and numbers; our feedback only where the router has it too; a
    // mid the router only receives is nothing we can receive.
    QTest::newRow("renumbered") << test::routerCapabilitiesRenumbered()
                                << QStringList{QStringLiteral("video/H264 125 90000 ") + h264 + QLatin1Char(' ') + feedback,
                                               QStringLiteral(R"(video/rtx 107 90000 {"apt":125})"),
                                               QStringLiteral("audio/opus 111 48000/2 {}"),
                                               QStringLiteral("video/VP8 96 90000 {} nack|ccm fir"),
                                               QStringLiteral(R"(video/rtx 97 90000 {"apt":96})")}
                                << QStringList{QStringLiteral("audio 9 urn:ietf:params:rtp-hdrext:sdes:mid sendrecv")};
}

// Works on the JSON rather than on the C++ types, because that also covers the writing of the
// capabilities.
void TestSfuOrtc::receiveCapabilitiesFollowTheRouter()
{
    QFETCH(QJsonObject, router);
    QFETCH(QStringList, codecs);
    QFETCH(QStringList, extensions);

    const QJsonObject capabilities = load(router).receiveCapabilities().toJson();
    QCOMPARE(codecLines(capabilities), codecs);
    // The expected lines don't show the kind field, so it is checked here against the part of the
    // MIME type before the slash: "video/VP8" needs "video".
    for (const QJsonValue &codec : capabilities.value(QStringLiteral("codecs")).toArray()) {
        const QJsonObject fields = codec.toObject();
        QCOMPARE(fields.value(QStringLiteral("kind")).toString(),
                 fields.value(QStringLiteral("mimeType")).toString().section(QLatin1Char('/'), 0, 0));
    }
    QCOMPARE(extensionLines(capabilities), extensions);
    // The key has to be there with an empty array. A missing key would give an undefined value,
    // which is not equal to one.
    QCOMPARE(capabilities.value(QStringLiteral("fecMechanisms")), QJsonValue(QJsonArray()));
}

// The codecs column describes the media codec, its feedback and, if there is one, the RTX payload
// type, for example "video/VP8 101 nack|nack pli|ccm fir + rtx 102". Sending uses one media codec
// per kind, the first shared one in the router's order.
void TestSfuOrtc::sendParametersUseTheRoutersNumbers_data()
{
    QTest::addColumn<QJsonObject>("router");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("codecs");
    QTest::addColumn<QString>("extensions");

    QTest::newRow("3.8.4 video") << test::routerCapabilities384() << "video"
                                 << R"(video/VP8 101 nack|nack pli|ccm fir + rtx 102)"
                                 << "urn:ietf:params:rtp-hdrext:sdes:mid=1";
    QTest::newRow("3.8.4 audio") << test::routerCapabilities384() << "audio" << "audio/opus 100" << "urn:ietf:params:rtp-hdrext:sdes:mid=1";
    // The router's first video codec is H264 here; its mid is ours to send.
    QTest::newRow("renumbered video") << test::routerCapabilitiesRenumbered() << "video"
                                      << R"(video/H264 125 nack|nack pli|ccm fir + rtx 107)"
                                      << "urn:ietf:params:rtp-hdrext:sdes:mid=4";
    QTest::newRow("renumbered audio") << test::routerCapabilitiesRenumbered() << "audio" << "audio/opus 111"
                                      << "urn:ietf:params:rtp-hdrext:sdes:mid=9";
}

void TestSfuOrtc::sendParametersUseTheRoutersNumbers()
{
    QFETCH(QJsonObject, router);
    QFETCH(QString, kind);
    QFETCH(QString, codecs);
    QFETCH(QString, extensions);

    const RtpParameters parameters = load(router).sendParameters(kind);
    const RtpCodec *media = parameters.mediaCodec();
    // A failed QVERIFY leaves the test function, so the pointer isn't dereferenced below when
    // there is no media codec.
    QVERIFY(media);
    QStringList feedback;
    for (const RtcpFeedback &entry : media->rtcpFeedback)
        feedback.append(entry.sdpText());
    QString described = QStringLiteral("%1 %2").arg(media->mimeType).arg(media->payloadType);
    if (!feedback.isEmpty())
        described += QLatin1Char(' ') + feedback.join(QLatin1Char('|'));
    // The audio rows expect no "+ rtx" suffix, so for them rtxCodec() has to return null.
    if (const RtpCodec *rtx = parameters.rtxCodec())
        described += QStringLiteral(" + rtx %1").arg(rtx->payloadType);
    QCOMPARE(described, codecs);
    QStringList extensionTexts;
    for (const RtpHeaderExtension &extension : parameters.headerExtensions)
        extensionTexts.append(QStringLiteral("%1=%2").arg(extension.uri).arg(extension.id));
    // The join puts a comma between entries, so a second extension would lengthen the text and
    // fail the test instead of going unnoticed.
    QCOMPARE(extensionTexts.join(QLatin1Char(',')), extensions);
}

// Checks what we announce to the server once the local offer exists. The send parameters supply
// the codec and its feedback, while the mid, the RTX payload type, the extension ids, the SSRCs
// and the cname have to be those of the offer, since the packets will carry them.
void TestSfuOrtc::producedParametersFollowTheOffer()
{
    const RtpParameters sending = load(test::routerCapabilities384()).sendParameters(QStringLiteral("video"));
    const RtpParameters produced = ortc::producedParameters(sending, offeredVideoSection(), 123456789);
    // The RTX entry has type 96 instead of the router's 102, and the mid extension has id 3
    // instead of 1. The RTX SSRC 2705893964 is above 2147483647, the largest signed 32-bit value,
    // so a detour through int would spoil it.
    const QJsonObject expected = parseJsonObject(R"({
        "mid": "video0",
        "codecs": [
            {"mimeType": "video/VP8", "payloadType": 101, "clockRate": 90000, "parameters": {},
             "rtcpFeedback": [{"type": "nack"}, {"type": "nack", "parameter": "pli"}, {"type": "ccm", "parameter": "fir"}]},
            {"mimeType": "video/rtx", "payloadType": 96, "clockRate": 90000, "parameters": {"apt": 101}, "rtcpFeedback": []}
        ],
        "headerExtensions": [{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "id": 3, "encrypt": false, "parameters": {}}],
        "encodings": [{"ssrc": 123456789, "rtx": {"ssrc": 2705893964}}],
        "rtcp": {"cname": "user1@host-1", "reducedSize": true}
    })");
    // Object comparison ignores the order of keys but not the order of arrays, so the media codec
    // has to come before its RTX codec.
    QCOMPARE(produced.toJson(), expected);
}

// The counterpart without retransmission: the section has no FID group and no RTX payload type, so
// the encoding must be a bare SSRC without an rtx object, and the codec list must hold opus alone.
void TestSfuOrtc::producedAudioWithoutRtx()
{
    const RtpParameters sending = load(test::routerCapabilitiesRenumbered()).sendParameters(QStringLiteral("audio"));
    LocalMediaSection section;
    section.kind = QStringLiteral("audio");
    section.mid = QStringLiteral("audio1");
    section.payloadTypes = {111};
    section.ssrcAttributes = {{42, {{QStringLiteral("cname"), QStringLiteral("c")}}}};
    const QJsonObject produced = ortc::producedParameters(sending, section, 42).toJson();
    QCOMPARE(compact(produced.value(QStringLiteral("codecs"))),
             QStringLiteral(R"([{"channels":2,"clockRate":48000,"mimeType":"audio/opus","parameters":{},"payloadType":111,"rtcpFeedback":[]}])"));
    QCOMPARE(compact(produced.value(QStringLiteral("encodings"))), QStringLiteral(R"([{"ssrc":42}])"));
    // No extension offered, none announced.
    QCOMPARE(produced.value(QStringLiteral("headerExtensions")), QJsonValue(QJsonArray()));

    // A section without our payload type is not ours to announce.
    section.payloadTypes = {100};
    // Here the section offers only 100 while the send parameters use 111. The call has to throw,
    // and the message names both the section's mid and the payload type it looked for.
    try {
        ortc::producedParameters(sending, section, 42);
        QFAIL("a section without the codec was accepted");
    } catch (const StateError &error) {
        QCOMPARE(error.displayText(), QStringLiteral("Bad state: The local offer's section \"audio1\" lacks payload type 111."));
    }
}

// Covers the step from the negotiated parameters to those given to the peer connection. The second
// argument becomes the SSRC, and the MIME type is split, so "audio/opus" turns into the kind
// "audio" and the encoding name "OPUS".
void TestSfuOrtc::senderParametersForThePeerConnection()
{
    const ortc::SharedCapabilities shared = load(test::routerCapabilities384());
    const webrtc::RtpSendParameters h264 = ortc::senderParameters(load(test::routerCapabilitiesRenumbered()).sendParameters(QStringLiteral("video")), 7);
    QCOMPARE(h264.encodingName, QStringLiteral("H264"));
    QCOMPARE(h264.payloadType, 125);
    QCOMPARE(h264.ssrc, 7u);
    // Format parameters are text on this side: the number 1 in the JSON arrives as "1".
    QCOMPARE(h264.formatParameters.value(QStringLiteral("packetization-mode")), QStringLiteral("1"));
    QCOMPARE(h264.formatParameters.value(QStringLiteral("profile-level-id")), QStringLiteral("42e01f"));
    QCOMPARE(h264.rtcpFeedback, (QStringList{QStringLiteral("nack"), QStringLiteral("nack pli"), QStringLiteral("ccm fir")}));

    const webrtc::RtpSendParameters opus = ortc::senderParameters(shared.sendParameters(QStringLiteral("audio")), 8);
    QCOMPARE(opus.kind, QStringLiteral("audio"));
    QCOMPARE(opus.encodingName, QStringLiteral("OPUS"));
    QCOMPARE(opus.payloadType, 100);
    QCOMPARE(opus.clockRate, 48000);
    QCOMPARE(opus.channels, 2);
    QVERIFY(opus.rtcpFeedback.isEmpty());
}

// A profile-level-id is three hex bytes: profile, constraint flags and level. In 42e01f the last
// byte is 0x1f, or 31, meaning level 3.1; 0x34 is 52, or level 5.2, and 0x0a is level 1. With
// asymmetry allowed we answer our own level, otherwise the lower of the two.
void TestSfuOrtc::h264Matching_data()
{
    QTest::addColumn<QByteArray>("parameters");
    QTest::addColumn<QString>("answered"); // our profile-level-id, empty when not matched

    QTest::newRow("same") << QByteArray(R"({"packetization-mode":1,"profile-level-id":"42e01f","level-asymmetry-allowed":1})") << "42e01f";
    QTest::newRow("no profile-level-id means constrained baseline 3.1")
        << QByteArray(R"({"packetization-mode":1})") << "42e01f";
    QTest::newRow("higher level, asymmetry allowed: our level")
        << QByteArray(R"({"packetization-mode":1,"profile-level-id":"42e034","level-asymmetry-allowed":1})") << "42e01f";
    QTest::newRow("lower level, no asymmetry: the lower level")
        << QByteArray(R"({"packetization-mode":1,"profile-level-id":"42e00a"})") << "42e00a";
    // Level 1b is written as level byte 0x0b plus a constraint flag, which makes e0 into f0.
    // Without that flag the same byte means level 1.1, so the answer has to keep the f0.
    QTest::newRow("level 1b, no asymmetry") << QByteArray(R"({"packetization-mode":1,"profile-level-id":"42f00b"})") << "42f00b";
    // Main profile 4d with the constraint flags of e0 describes the same constrained baseline as
    // 42e0. It therefore matches, and the answer uses our spelling.
    QTest::newRow("constrained baseline spelled with 4d")
        << QByteArray(R"({"packetization-mode":1,"profile-level-id":"4de01f","level-asymmetry-allowed":1})") << "42e01f";
    QTest::newRow("packetization mode as text") << QByteArray(R"({"packetization-mode":"1"})") << "42e01f";
    // Here the flag byte is 00, so this is plain baseline, which allows more than constrained
    // baseline. The first byte alone is not enough to match.
    QTest::newRow("baseline") << QByteArray(R"({"packetization-mode":1,"profile-level-id":"42001f"})") << "";
    QTest::newRow("main") << QByteArray(R"({"packetization-mode":1,"profile-level-id":"4d001f"})") << "";
    QTest::newRow("high") << QByteArray(R"({"packetization-mode":1,"profile-level-id":"640c1f"})") << "";
    // A missing packetization-mode counts as 0, and only mode 1 matches. The row "no
    // profile-level-id" still states the mode for this reason.
    QTest::newRow("packetization mode 0") << QByteArray(R"({"profile-level-id":"42e01f"})") << "";
    QTest::newRow("unknown level") << QByteArray(R"({"packetization-mode":1,"profile-level-id":"42e0ff"})") << "";
    QTest::newRow("not hex") << QByteArray(R"({"packetization-mode":1,"profile-level-id":"zzzzzz"})") << "";
}

// Opus is always in the list so that the match succeeds on audio. A refused H264 then shows as
// canProduce("video") being false, not as an exception from load().
void TestSfuOrtc::h264Matching()
{
    QFETCH(QByteArray, parameters);
    QFETCH(QString, answered);

    const QJsonObject router = withCodecs(
        R"([{"kind":"audio","mimeType":"audio/opus","clockRate":48000,"channels":2,"preferredPayloadType":100},
            {"kind":"video","mimeType":"video/H264","clockRate":90000,"preferredPayloadType":103,"parameters":)" + parameters
        + "}]");
    const ortc::SharedCapabilities shared = load(router);
    QCOMPARE(shared.canProduce(QStringLiteral("video")), !answered.isEmpty());
    if (!answered.isEmpty()) {
        const RtpParameters sending = shared.sendParameters(QStringLiteral("video"));
        QCOMPARE(parameterText(sending.mediaCodec()->parameters.value(QStringLiteral("profile-level-id"))), answered);
        QCOMPARE(sending.mediaCodec()->payloadType, 103);
    }
}

// These codecs carry no kind field, so the kind has to come from the MIME type. The two bool
// columns say which kinds remain usable; where both are false, the match itself has to fail.
void TestSfuOrtc::kindsWithoutSharedCodec_data()
{
    QTest::addColumn<QByteArray>("codecs");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<bool>("video");

    QTest::newRow("video only") << QByteArray(R"([{"mimeType":"video/VP8","clockRate":90000,"preferredPayloadType":96}])")
                                << false << true;
    // Mono opus is another codec than our stereo one; VP9 is not ours at all.
    QTest::newRow("mono opus and VP9")
        << QByteArray(R"([{"mimeType":"audio/opus","clockRate":48000,"preferredPayloadType":100},
                          {"mimeType":"video/VP9","clockRate":90000,"preferredPayloadType":101},
                          {"mimeType":"audio/opus","clockRate":48000,"channels":2,"preferredPayloadType":102}])")
        << true << false;
    QTest::newRow("VP8 at another clock rate") << QByteArray(R"([{"mimeType":"video/VP8","clockRate":8000,"preferredPayloadType":96}])")
                                               << false << false;
    QTest::newRow("PCMU and VP9") << QByteArray(R"([{"mimeType":"audio/PCMU","clockRate":8000,"preferredPayloadType":0},
                                                    {"mimeType":"video/VP9","clockRate":90000,"preferredPayloadType":101}])")
                                  << false << false;
    QTest::newRow("no codecs") << QByteArray("[]") << false << false;
}

// One try block serves both outcomes. If load() returns, at least one kind must be expected; if it
// throws, none may be.
void TestSfuOrtc::kindsWithoutSharedCodec()
{
    QFETCH(QByteArray, codecs);
    QFETCH(bool, audio);
    QFETCH(bool, video);

    try {
        const ortc::SharedCapabilities shared = load(withCodecs(codecs.constData()));
        QVERIFY(audio || video);
        QCOMPARE(shared.canProduce(QStringLiteral("audio")), audio);
        QCOMPARE(shared.canProduce(QStringLiteral("video")), video);
        // Asking for send parameters of a kind that isn't shared has to throw rather than return
        // empty parameters. The "video only" row is the one that gets here.
        if (!audio) {
            QVERIFY_THROWS_EXCEPTION(StateError, shared.sendParameters(QStringLiteral("audio")));
        }
    } catch (const StateError &error) {
        QVERIFY2(!audio && !video, qPrintable(error.displayText()));
        QCOMPARE(error.displayText(), QStringLiteral("Bad state: The router offers no audio or video codec this client supports."));
    }
}

// The errors name the full path to the bad value, list index included, such as
// routerRtpCapabilities.codecs[0].clockRate. Wrong types and missing fields give a type error,
// while a number outside the allowed values gives a RangeError.
void TestSfuOrtc::malformedCapabilitiesFail_data()
{
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<QString>("error");

    QTest::newRow("codecs not a list") << QByteArray(R"({"codecs": {}})")
                                       << "Type error: routerRtpCapabilities.codecs is an object, expected an array";
    QTest::newRow("codec not an object") << QByteArray(R"({"codecs": [7]})")
                                         << "Type error: routerRtpCapabilities.codecs[0] is a number, expected an object";
    QTest::newRow("clock rate as text")
        << QByteArray(R"({"codecs": [{"mimeType": "audio/opus", "clockRate": "48000", "preferredPayloadType": 100}]})")
        << "Type error: routerRtpCapabilities.codecs[0].clockRate is a string, expected a number";
    QTest::newRow("no payload type") << QByteArray(R"({"codecs": [{"mimeType": "video/VP8", "clockRate": 90000}]})")
                                     << "Type error: routerRtpCapabilities.codecs[0].preferredPayloadType missing, expected a number";
    // An RTP payload type has seven bits, so 127 is the highest value that fits in a packet.
    QTest::newRow("payload type out of range")
        << QByteArray(R"({"codecs": [{"mimeType": "video/VP8", "clockRate": 90000, "preferredPayloadType": 300}]})")
        << "RangeError: routerRtpCapabilities.codecs[0].preferredPayloadType is 300, expected a whole number from 0 to 127";
    QTest::newRow("fractional payload type")
        << QByteArray(R"({"codecs": [{"mimeType": "video/VP8", "clockRate": 90000, "preferredPayloadType": 96.5}]})")
        << "RangeError: routerRtpCapabilities.codecs[0].preferredPayloadType is 96.5, expected a whole number from 0 to 127";
    QTest::newRow("mime type without kind")
        << QByteArray(R"({"codecs": [{"mimeType": "VP8", "clockRate": 90000, "preferredPayloadType": 96}]})")
        << R"(Type error: routerRtpCapabilities.codecs[0].mimeType is "VP8", expected "audio/..." or "video/...")";
    QTest::newRow("kind disagrees with mime type")
        << QByteArray(R"({"codecs": [{"kind": "audio", "mimeType": "video/VP8", "clockRate": 90000, "preferredPayloadType": 96}]})")
        << R"(Type error: routerRtpCapabilities.codecs[0].kind is "audio" for a codec of type video/VP8)";
    QTest::newRow("apt as text")
        << QByteArray(R"({"codecs": [{"mimeType": "video/rtx", "clockRate": 90000, "preferredPayloadType": 97, "parameters": {"apt": "96"}}]})")
        << "Type error: routerRtpCapabilities.codecs[0].parameters.apt is a string, expected a number";
    QTest::newRow("parameter as object")
        << QByteArray(R"({"codecs": [{"mimeType": "video/VP8", "clockRate": 90000, "preferredPayloadType": 96, "parameters": {"x": {}}}]})")
        << "Type error: routerRtpCapabilities.codecs[0].parameters.x is an object, expected a string or a number";
    // In the raw string \r\n is a JSON escape that the parser turns into real control characters,
    // while the expected text is an ordinary literal that holds them directly. Parameters end up
    // in SDP, where a line break would start a new line of its own.
    QTest::newRow("parameter that would break a line")
        << QByteArray(R"({"codecs": [{"mimeType": "video/VP8", "clockRate": 90000, "preferredPayloadType": 96, "parameters": {"x": "1\r\na=evil"}}]})")
        << "Type error: routerRtpCapabilities.codecs[0].parameters.x is \"1\r\na=evil\", expected a text without spaces or control characters";
    QTest::newRow("feedback not an object")
        << QByteArray(R"({"codecs": [{"mimeType": "video/VP8", "clockRate": 90000, "preferredPayloadType": 96, "rtcpFeedback": ["nack"]}]})")
        << "Type error: routerRtpCapabilities.codecs[0].rtcpFeedback[0] is a string, expected an object";
    // Payload types must be unique across the whole list, even between different codecs, because
    // the number is what identifies the codec of a packet. The error points at the second use,
    // index 1.
    QTest::newRow("payload type twice")
        << QByteArray(R"({"codecs": [{"mimeType": "video/VP8", "clockRate": 90000, "preferredPayloadType": 96},
                                     {"mimeType": "video/H264", "clockRate": 90000, "preferredPayloadType": 96}]})")
        << "Type error: routerRtpCapabilities.codecs[1].preferredPayloadType 96 is used twice";
    // This row and those after it have no codecs key, yet the error they expect is about another
    // list, so a missing key is not reported as an error.
    QTest::newRow("extension of no kind")
        << QByteArray(R"({"headerExtensions": [{"kind": "data", "uri": "urn:x", "preferredId": 1}]})")
        << R"(Type error: routerRtpCapabilities.headerExtensions[0].kind is "data", expected "audio" or "video")";
    QTest::newRow("extension without id") << QByteArray(R"({"headerExtensions": [{"kind": "audio", "uri": "urn:x"}]})")
                                          << "Type error: routerRtpCapabilities.headerExtensions[0].preferredId missing, expected a number";
    QTest::newRow("extension direction unknown")
        << QByteArray(R"({"headerExtensions": [{"kind": "audio", "uri": "urn:x", "preferredId": 1, "direction": "both"}]})")
        << R"(Type error: routerRtpCapabilities.headerExtensions[0].direction is "both", expected sendrecv, sendonly, recvonly or inactive)";
    QTest::newRow("fec mechanism not a text") << QByteArray(R"({"fecMechanisms": [1]})")
                                              << "Type error: routerRtpCapabilities.fecMechanisms[0] is a number, expected a string";
}

// Stops at fromJson() and does no matching, so a failure can only come from parsing. The kind of
// error is checked through the prefix of its text, since the catch clause takes the general Error.
void TestSfuOrtc::malformedCapabilitiesFail()
{
    QFETCH(QByteArray, capabilities);
    QFETCH(QString, error);

    try {
        ortc::RtpCapabilities::fromJson(parseJsonObject(capabilities));
        QFAIL("malformed capabilities were accepted");
    } catch (const Error &failure) {
        QCOMPARE(failure.displayText(), error);
    }
}

// A stream is receivable if its media codec has both the name and the payload type that the
// router's capabilities give it: VP8 under 101 passes, VP8 under 96 and VP9 under 101 don't.
void TestSfuOrtc::canReceive_data()
{
    QTest::addColumn<QByteArray>("codecs");
    QTest::addColumn<bool>("receivable");

    QTest::newRow("VP8 under the router's type") << QByteArray(R"([{"mimeType":"video/VP8","payloadType":101,"clockRate":90000}])") << true;
    QTest::newRow("opus, any case") << QByteArray(R"([{"mimeType":"audio/OPUS","payloadType":100,"clockRate":48000,"channels":2}])") << true;
    QTest::newRow("VP8 under another type") << QByteArray(R"([{"mimeType":"video/VP8","payloadType":96,"clockRate":90000}])") << false;
    QTest::newRow("VP9 under VP8's type") << QByteArray(R"([{"mimeType":"video/VP9","payloadType":101,"clockRate":90000}])") << false;
    // The RTX codec alone matches the router's 102 with apt 101, but it only repeats packets of a
    // media codec that is missing here.
    QTest::newRow("only RTX") << QByteArray(R"([{"mimeType":"video/rtx","payloadType":102,"clockRate":90000,"parameters":{"apt":101}}])") << false;
}

void TestSfuOrtc::canReceive()
{
    QFETCH(QByteArray, codecs);
    QFETCH(bool, receivable);

    const RtpParameters parameters = RtpParameters::fromJson(withCodecs(codecs.constData()), QStringLiteral("rtpParameters"));
    QCOMPARE(load(test::routerCapabilities384()).canReceive(parameters), receivable);
}

// Unlike the capabilities, a bad layer list doesn't throw; it gives an empty list. One bad entry
// discards the good ones with it, since dropping just that entry would shift the indexes of the
// layers after it.
void TestSfuOrtc::simulcastLayersFromTheServer_data()
{
    QTest::addColumn<QString>("layers");
    QTest::addColumn<QList<QSize>>("expected");
    QTest::newRow("two") << R"([{"width":640,"height":360},{"width":1280,"height":720}])"
                         << QList<QSize>{{640, 360}, {1280, 720}};
    QTest::newRow("one: nothing to choose") << R"([{"width":1280,"height":720}])" << QList<QSize>{};
    QTest::newRow("none") << "[]" << QList<QSize>{};
    QTest::newRow("not a list") << R"({"width":640,"height":360})" << QList<QSize>{};
    QTest::newRow("a side missing") << R"([{"width":640},{"width":1280,"height":720}])" << QList<QSize>{};
    QTest::newRow("a fraction") << R"([{"width":640.5,"height":360},{"width":1280,"height":720}])" << QList<QSize>{};
    QTest::newRow("zero") << R"([{"width":0,"height":360},{"width":1280,"height":720}])" << QList<QSize>{};
    QTest::newRow("too large") << R"([{"width":640,"height":360},{"width":99999,"height":720}])" << QList<QSize>{};
    QTest::newRow("text") << R"([{"width":"640","height":360},{"width":1280,"height":720}])" << QList<QSize>{};
}

void TestSfuOrtc::simulcastLayersFromTheServer()
{
    QFETCH(QString, layers);
    QFETCH(QList<QSize>, expected);
    // The wrapper object lets the array rows and the "not a list" row reach the function the same
    // way, as a plain QJsonValue.
    QCOMPARE(ortc::simulcastLayers(QJsonDocument::fromJson(("{\"layers\":" + layers + "}").toUtf8())
                                       .object()
                                       .value(QStringLiteral("layers"))),
             expected);
}

// The view is weighed against layers of 320x180, 640x360 and 1280x720. The rows fit a rule where a
// layer will do if it covers seven eighths of the view: 365 * 7/8 is 319.4, which 320 covers,
// while 366 * 7/8 is 320.25 and calls for the next layer.
void TestSfuOrtc::layerFollowsTheViewSize_data()
{
    QTest::addColumn<std::optional<QSize>>("view");
    QTest::addColumn<int>("layer");
    QTest::newRow("no view") << std::optional<QSize>() << 0;
    // An optional holding a default QSize, which is invalid, stands for full size and takes the
    // top layer. An empty optional means no view at all and takes the lowest, so the two must not
    // be mixed up.
    QTest::newRow("full size") << std::optional<QSize>(QSize()) << 2;
    QTest::newRow("thumbnail") << std::optional<QSize>(QSize(160, 90)) << 0;
    QTest::newRow("exactly the smallest") << std::optional<QSize>(QSize(320, 180)) << 0;
    QTest::newRow("an eighth larger than the smallest") << std::optional<QSize>(QSize(365, 205)) << 0;
    QTest::newRow("more than an eighth larger") << std::optional<QSize>(QSize(366, 205)) << 1;
    QTest::newRow("a grid of nine") << std::optional<QSize>(QSize(426, 240)) << 1;
    // The long side of the view is compared with the long side of the layer. Taken as it stands, a
    // height of 426 would be too much for 360 lines and would give layer 2.
    QTest::newRow("turned a quarter") << std::optional<QSize>(QSize(240, 426)) << 1;
    // One side is enough to move up: 300 fits within 360, but 760 * 7/8 is 665, more than 640.
    QTest::newRow("wider than the middle one") << std::optional<QSize>(QSize(760, 300)) << 2;
    QTest::newRow("spotlight") << std::optional<QSize>(QSize(1100, 620)) << 2;
    QTest::newRow("larger than any") << std::optional<QSize>(QSize(2560, 1440)) << 2;
}

void TestSfuOrtc::layerFollowsTheViewSize()
{
    QFETCH(std::optional<QSize>, view);
    QFETCH(int, layer);
    const QList<QSize> layers{{320, 180}, {640, 360}, {1280, 720}};
    QCOMPARE(ortc::spatialLayerFor(layers, view), layer);
    // Without layers the answer is 0 for each view, which suits the empty list simulcastLayers()
    // gives when there is nothing to choose. That 0 is not an index into the list.
    QCOMPARE(ortc::spatialLayerFor({}, view), 0);
}

} // namespace corvane

// Starts a QCoreApplication without a GUI, which is enough because QSize belongs to QtCore. The
// test class is declared in a .cpp file, so the moc output has to be included below it.
QTEST_GUILESS_MAIN(corvane::TestSfuOrtc)
#include "test_sfu_ortc.moc"
