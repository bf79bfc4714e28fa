// The SDP we read from webrtcbin and the SDP we write for the server's side.
#include "platform/async/errors.h"
#include "platform/async/json.h"
#include "platform/sfu/ortc.h"
#include "platform/sfu/remote_sdp.h"
#include "router_capabilities.h"

#include <QJsonArray>
#include <QTest>

#include <functional>

namespace corvane {

using namespace sfu;

namespace {

// Ends the last line with CRLF too, as SDP wants of every line: {"a", "b"} becomes "a\r\nb\r\n".
QString crlf(QStringList lines)
{
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// Made by webrtcbin 1.22.0 (bundle-policy max-bundle) for a VP8 sender with NACK and
// an opus sender: RTX under a payload type of its own choice, the audio section
// bundle-only on port 0, fingerprints at media level.
const QStringList webrtcbinOffer{
    "v=0", "o=- 5807644686916241148 0 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=ice-options:trickle",
    "a=group:BUNDLE video0 audio1",
    "m=video 9 UDP/TLS/RTP/SAVPF 101 96", "c=IN IP4 0.0.0.0", "a=setup:actpass",
    "a=ice-ufrag:H6YJ/yiiLcxCAQ9s+1O4tro52YS8YP0D", "a=ice-pwd:h5EGAv2vBcc4aw1R0+ErQz92FB9HL6ky", "a=rtcp-mux",
    "a=rtcp-rsize", "a=sendonly", "a=rtpmap:101 VP8/90000", "a=rtcp-fb:101 nack", "a=rtcp-fb:101 nack pli",
    "a=rtcp-fb:101 ccm fir", "a=rtcp-fb:101 transport-cc", "a=mid:video0", "a=framerate:30",
    "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid", "a=rtpmap:96 rtx/90000", "a=fmtp:96 apt=101",
    "a=ssrc-group:FID 123456789 3452704806",
    "a=ssrc:123456789 msid:user945024697@host-6f1d9df webrtctransceiver0",
    "a=ssrc:123456789 cname:user945024697@host-6f1d9df",
    "a=ssrc:3452704806 msid:user945024697@host-6f1d9df webrtctransceiver0",
    "a=ssrc:3452704806 cname:user945024697@host-6f1d9df",
    "a=fingerprint:sha-256 0C:FF:70:58:98:E8:E6:C9:51:D5:FA:0A:67:28:B8:A0:12:C5:B8:49:37:C1:78:FE:87:1A:4B:ED:27:43:55:38",
    "a=rtcp-mux-only",
    "m=audio 0 UDP/TLS/RTP/SAVPF 100", "c=IN IP4 0.0.0.0", "a=setup:actpass",
    "a=ice-ufrag:H6YJ/yiiLcxCAQ9s+1O4tro52YS8YP0D", "a=ice-pwd:h5EGAv2vBcc4aw1R0+ErQz92FB9HL6ky", "a=bundle-only",
    "a=rtcp-mux", "a=rtcp-rsize", "a=sendonly", "a=rtpmap:100 OPUS/48000/2", "a=rtcp-fb:100 transport-cc",
    "a=mid:audio1", "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid",
    "a=fmtp:100 sprop-stereo=0;sprop-maxcapturerate=48000",
    "a=ssrc:987654321 msid:user945024697@host-6f1d9df webrtctransceiver1",
    "a=ssrc:987654321 cname:user945024697@host-6f1d9df",
    "a=fingerprint:sha-256 0C:FF:70:58:98:E8:E6:C9:51:D5:FA:0A:67:28:B8:A0:12:C5:B8:49:37:C1:78:FE:87:1A:4B:ED:27:43:55:38",
    "a=rtcp-mux-only"};

// webrtcbin 1.22.0's answer to a remote offer of ours with a VP8 and an opus consumer.
const QStringList webrtcbinAnswer{
    "v=0", "o=- 10000 1 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
    "m=video 9 UDP/TLS/RTP/SAVPF 101", "c=IN IP4 0.0.0.0", "a=ice-ufrag:/oLcQyDMYkSmrr9gbnqxakVxIHDNRrC5",
    "a=ice-pwd:zQcmq+idOcZqTA2SK6zTn3Q/wd3jXqaF", "a=mid:0", "a=rtcp-mux", "a=setup:active",
    "a=rtpmap:101 VP8/90000", "a=rtcp-fb:101 nack pli", "a=rtcp-fb:101 ccm fir", "a=recvonly",
    "a=fingerprint:sha-256 0C:27:70:9A:44:1E:EC:8E:4C:18:96:76:3A:CE:2B:C1:F1:90:45:9B:2E:B4:8D:82:72:C7:5A:C7:38:C1:61:52",
    "m=audio 9 UDP/TLS/RTP/SAVPF 100", "c=IN IP4 0.0.0.0", "a=ice-ufrag:/oLcQyDMYkSmrr9gbnqxakVxIHDNRrC5",
    "a=ice-pwd:zQcmq+idOcZqTA2SK6zTn3Q/wd3jXqaF", "a=mid:1", "a=rtcp-mux", "a=setup:active",
    "a=rtpmap:100 OPUS/48000/2", "a=fmtp:100 minptime=10;useinbandfec=1", "a=recvonly",
    "a=fingerprint:sha-256 0C:27:70:9A:44:1E:EC:8E:4C:18:96:76:3A:CE:2B:C1:F1:90:45:9B:2E:B4:8D:82:72:C7:5A:C7:38:C1:61:52"};

// Both media sections of webrtcbinOffer carry exactly this value. The session-level row removes
// those lines by comparing whole strings, so a change here has to be made in the offer as well.
const QString offerFingerprint =
    QStringLiteral("0C:FF:70:58:98:E8:E6:C9:51:D5:FA:0A:67:28:B8:A0:12:C5:B8:49:37:C1:78:FE:87:1A:4B:ED:27:43:55:38");

// A mediasoup 3.8.4 WebRtcTransport listening on UDP and TCP.
QJsonObject transportParams()
{
    // The sha-256 fingerprint stands between two others, so taking simply the first or the last
    // one would show up as AA:01 or CC:03 instead of BB:02. Rows of transportParameters_data
    // change one member of this object at a time, by path, and so depend on its names and on the
    // order of the candidates.
    return parseJsonObject(R"({"id": "t1",
        "iceParameters": {"usernameFragment": "uf1", "password": "pw1", "iceLite": true},
        "iceCandidates": [
            {"foundation": "udpcandidate", "priority": 1076302079, "ip": "127.0.0.1", "protocol": "udp", "port": 40001, "type": "host"},
            {"foundation": "tcpcandidate", "priority": 1076276479, "ip": "127.0.0.1", "protocol": "tcp", "port": 40002, "type": "host", "tcpType": "passive"}],
        "dtlsParameters": {"role": "auto", "fingerprints": [
            {"algorithm": "sha-1", "value": "AA:01"}, {"algorithm": "sha-256", "value": "BB:02"}, {"algorithm": "sha-512", "value": "CC:03"}]},
        "sctpParameters": null, "appData": {"purpose": "test"}})");
}

// What the server's side of each m-section says after the transport lines.
const QStringList serverTransportLines{
    "a=ice-ufrag:uf1", "a=ice-pwd:pw1", "a=candidate:udpcandidate 1 UDP 1076302079 127.0.0.1 40001 typ host",
    "a=candidate:tcpcandidate 1 TCP 1076276479 127.0.0.1 40002 typ host tcptype passive",
    "a=fingerprint:sha-256 BB:02"};

// Throws Error when the JSON does not fit. The name given to fromJson becomes the root of the path
// in error texts, as in "rtpParameters.codecs missing", which consumerParametersFail compares word
// for word.
RtpParameters consumerParameters(const char *json)
{
    return RtpParameters::fromJson(parseJsonObject(json), QStringLiteral("rtpParameters"));
}

} // namespace

// Checks both directions of the SDP exchange: descriptions made by webrtcbin are parsed into
// sections, and the server's side is written from JSON parameters and compared line by line. The
// slots with a _data partner run once per row of it; the other two build their whole input
// themselves.
class TestSfuSdp : public QObject {
    Q_OBJECT

private slots:
    void readsLocalDescriptions_data();
    void readsLocalDescriptions();
    void answersTheSendOffer();
    void offersTheConsumers();
    void transportParameters_data();
    void transportParameters();
    void consumerParametersFail_data();
    void consumerParametersFail();
};

// The ssrc column is the key each row looks up, and the columns after it say what must be found.
// An empty mid marks a row where no section may be found. The SSRC columns are unsigned because
// 3452704806 does not fit a signed 32-bit number, and the literals need their u suffix because
// QTest wants the type of a cell to match its column.
void TestSfuSdp::readsLocalDescriptions_data()
{
    QTest::addColumn<QString>("sdp");
    QTest::addColumn<quint32>("ssrc");
    QTest::addColumn<QString>("mid");
    QTest::addColumn<quint32>("rtxSsrc");   // 0: none
    QTest::addColumn<int>("rtxPayloadType"); // -1: none
    QTest::addColumn<QString>("cname");
    QTest::addColumn<QString>("fingerprint");

    const QString offer = crlf(webrtcbinOffer);
    const QString cname = QStringLiteral("user945024697@host-6f1d9df");
    // The RTX values are spread over two lines of the offer: the FID group pairs SSRC 123456789
    // with 3452704806, and "fmtp:96 apt=101" says that payload type 96 repeats 101.
    QTest::newRow("video with RTX") << offer << 123456789u << "video0" << 3452704806u << 96 << cname << offerFingerprint;
    // Port 0 normally means a rejected section, but with bundle-only it shares the transport of
    // the first one, so the parser has to keep it.
    QTest::newRow("bundled audio on port 0") << offer << 987654321u << "audio1" << 0u << -1 << cname << offerFingerprint;
    // The same offer without carriage returns, and without a line end after its last line, must
    // read the same.
    QTest::newRow("line feeds only") << webrtcbinOffer.join(QLatin1Char('\n')) << 123456789u << "video0" << 3452704806u << 96
                                     << cname << offerFingerprint;
    QStringList sessionLevel = webrtcbinOffer;
    // Takes the fingerprint out of both media sections, leaving the session-level one inserted
    // next as the sole source.
    sessionLevel.removeAll(QStringLiteral("a=fingerprint:sha-256 ") + offerFingerprint);
    // Index 4 is right after the v, o, s and t lines and before the first m-line, which makes the
    // attribute session-level. The algorithm is in capitals on purpose: the test expects "sha-256"
    // for every row, so the parser has to lower its case.
    sessionLevel.insert(4, QStringLiteral("a=fingerprint:SHA-256 AB:CD"));
    QTest::newRow("fingerprint at session level") << crlf(sessionLevel) << 987654321u << "audio1" << 0u << -1 << cname
                                                  << "AB:CD";
    // The answer only receives, so it names no SSRC. The lookup with 0 must then fail rather than
    // hit a section that has none.
    QTest::newRow("an answer has no SSRCs")
        << crlf(webrtcbinAnswer) << 0u << "" << 0u << -1 << ""
        << "0C:27:70:9A:44:1E:EC:8E:4C:18:96:76:3A:CE:2B:C1:F1:90:45:9B:2E:B4:8D:82:72:C7:5A:C7:38:C1:61:52";
}

// Parses the row's text once and asks the same description for the fingerprint, the mids and the
// section that owns the SSRC. Everything about RTX and cname is then asked of that section.
void TestSfuSdp::readsLocalDescriptions()
{
    QFETCH(QString, sdp);
    QFETCH(quint32, ssrc);
    QFETCH(QString, mid);
    QFETCH(quint32, rtxSsrc);
    QFETCH(int, rtxPayloadType);
    QFETCH(QString, cname);
    QFETCH(QString, fingerprint);

    const LocalDescription description = LocalDescription::parse(sdp);
    // The fingerprint is asked of the description as a whole, wherever the text carried it. The
    // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
    QCOMPARE(description.fingerprint(), (SdpFingerprint{QStringLiteral("sha-256"), fingerprint}));
    const LocalMediaSection *section = description.sectionWithSsrc(ssrc);
    // For the answer there is no section to look into, so the case ends here. Its two mids must be
    // listed all the same, in the order of the m-lines.
    if (mid.isEmpty()) {
        QVERIFY(!section);
        QCOMPARE(description.mids(), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
        return;
    }
    QVERIFY(section);
    QCOMPARE(description.mids(), (QStringList{QStringLiteral("video0"), QStringLiteral("audio1")}));
    QCOMPARE(section->mid, mid);
    // Compares pointers: finding a section by mid and finding it by SSRC must lead to the very
    // same object, not to an equal copy.
    QCOMPARE(description.sectionWithMid(mid), section);
    // value_or turns "no RTX" into the 0 and, on the next check, the -1 that the rows use for it.
    QCOMPARE(section->rtxSsrcOf(ssrc).value_or(0), rtxSsrc);
    // The first payload type of the m-line is the media codec. For video that is 101, which leads
    // to 96; for audio it is 100, for which no apt exists, so the result is -1.
    QCOMPARE(section->rtxPayloadTypeOf(section->payloadTypes.first()).value_or(-1), rtxPayloadType);
    QCOMPARE(section->cnameOf(ssrc), cname);
    QCOMPARE(section->headerExtensions,
             (QList<RtpHeaderExtension>{{QStringLiteral("urn:ietf:params:rtp-hdrext:sdes:mid"), 1}}));
}

// The whole way of a send negotiation: webrtcbin's offer read, "produce" parameters
// made from it, and the answer written from those.
void TestSfuSdp::answersTheSendOffer()
{
    const RemoteTransport transport = RemoteTransport::fromJson(transportParams());
    // Codecs and extensions are settled between what the client can do and what the router offers,
    // before the offer is looked at. The offer then supplies the payload types, SSRCs and mids.
    const ortc::SharedCapabilities shared = ortc::SharedCapabilities::match(
        ortc::nativeCapabilities(), ortc::RtpCapabilities::fromJson(test::routerCapabilities384()));
    const LocalDescription offer = LocalDescription::parse(crlf(webrtcbinOffer));
    QList<RemoteMediaSection> sections;
    // The order is that of the m-lines in the offer, since an SDP answer has to list its sections
    // in the same order.
    for (const auto &[kind, ssrc] : {std::pair{QStringLiteral("video"), 123456789u}, std::pair{QStringLiteral("audio"), 987654321u}}) {
        const LocalMediaSection *section = offer.sectionWithSsrc(ssrc);
        // The mid is taken over from the offer so that the answer's section matches it. The two
        // empty members are the stream and track names, which offersTheConsumers fills in; without
        // them the expected text has no msid and no ssrc lines.
        sections.append({section->mid, kind, ortc::producedParameters(shared.sendParameters(kind), *section, ssrc), {}, {}});
    }

    // The 3 in the o= line is the version handed to writeRemoteAnswer, and "a=ice-lite" follows
    // from iceLite in the transport parameters. The payload types 101, 96 and 100 are those
    // webrtcbin chose in its offer.
    QStringList expected{"v=0", "o=- 10000 3 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=ice-lite", "a=msid-semantic: WMS *",
                         "a=group:BUNDLE video0 audio1",
                         "m=video 7 UDP/TLS/RTP/SAVPF 101 96", "c=IN IP4 127.0.0.1", "a=mid:video0"};
    // The server answers an actpass offer as the passive DTLS side, and as recvonly because it
    // takes what the client sends. The offer's transport-cc feedback is absent here, as are its
    // opus fmtp settings, and the codec name OPUS comes back as "opus".
    expected << serverTransportLines
             << QStringList{"a=setup:passive", "a=recvonly", "a=rtpmap:101 VP8/90000", "a=rtcp-fb:101 nack",
                            "a=rtcp-fb:101 nack pli", "a=rtcp-fb:101 ccm fir", "a=rtpmap:96 rtx/90000", "a=fmtp:96 apt=101",
                            "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid", "a=rtcp-mux", "a=rtcp-rsize",
                            "m=audio 7 UDP/TLS/RTP/SAVPF 100", "c=IN IP4 127.0.0.1", "a=mid:audio1"}
             << serverTransportLines
             << QStringList{"a=setup:passive", "a=recvonly", "a=rtpmap:100 opus/48000/2",
                            "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid", "a=rtcp-mux", "a=rtcp-rsize"};
    // The text ends with CRLF, so splitting it leaves an empty string at the end, which is added
    // to the expected lines.
    QCOMPARE(writeRemoteAnswer(transport, sections, 3).split(QStringLiteral("\r\n")), expected << QString());
}

// The opposite direction: the server sends two consumers, and the offer for webrtcbin is written
// from their parameters alone, with no local description involved.
void TestSfuSdp::offersTheConsumers()
{
    const RemoteTransport transport = RemoteTransport::fromJson(transportParams());
    // The video consumer has RTX, with its own payload type tied to 101 by "apt" and its own SSRC.
    // The audio consumer leaves out header extensions, RTX and the rtcp flags, which shows what is
    // written when optional members are absent.
    const QList<RemoteMediaSection> sections{
        {"0", "video",
         consumerParameters(R"({"mid": "0",
            "codecs": [{"mimeType": "video/VP8", "payloadType": 101, "clockRate": 90000, "parameters": {},
                        "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"}, {"type": "ccm", "parameter": "fir"}]},
                       {"mimeType": "video/rtx", "payloadType": 102, "clockRate": 90000, "parameters": {"apt": 101}, "rtcpFeedback": []}],
            "headerExtensions": [{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "id": 1, "encrypt": false, "parameters": {}}],
            "encodings": [{"ssrc": 555000, "rtx": {"ssrc": 555001}}],
            "rtcp": {"cname": "peercname", "reducedSize": true, "mux": true}})"),
         "peer-1", "consumer-v"},
        {"1", "audio",
         consumerParameters(R"({"mid": "1",
            "codecs": [{"mimeType": "audio/opus", "payloadType": 100, "clockRate": 48000, "channels": 2,
                        "parameters": {"useinbandfec": 1, "minptime": 10}, "rtcpFeedback": []}],
            "encodings": [{"ssrc": 777000}], "rtcp": {"cname": "peercname"}})"),
         "peer-1", "consumer-a"}};

    // Version 2 goes into the o= line. The mids "0" and "1" of the sections give the BUNDLE group,
    // in section order.
    QStringList expected{"v=0", "o=- 10000 2 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=ice-lite", "a=msid-semantic: WMS *",
                         "a=group:BUNDLE 0 1", "m=video 7 UDP/TLS/RTP/SAVPF 101 102", "c=IN IP4 127.0.0.1", "a=mid:0"};
    // As the offering side the server leaves the DTLS role open with actpass. Both SSRCs of the
    // video get their own cname and msid lines, after the FID group that joins 555000 and 555001.
    // A feedback entry with an empty parameter is written as plain "nack". The opus settings come
    // out as minptime before useinbandfec although the JSON has them the other way round, because
    // QJsonObject keeps its keys sorted.
    expected << serverTransportLines
             << QStringList{"a=setup:actpass", "a=sendonly", "a=rtpmap:101 VP8/90000", "a=rtcp-fb:101 nack",
                            "a=rtcp-fb:101 nack pli", "a=rtcp-fb:101 ccm fir", "a=rtpmap:102 rtx/90000", "a=fmtp:102 apt=101",
                            "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid", "a=msid:peer-1 consumer-v",
                            "a=ssrc-group:FID 555000 555001", "a=ssrc:555000 cname:peercname",
                            "a=ssrc:555000 msid:peer-1 consumer-v", "a=ssrc:555001 cname:peercname",
                            "a=ssrc:555001 msid:peer-1 consumer-v", "a=rtcp-mux", "a=rtcp-rsize",
                            "m=audio 7 UDP/TLS/RTP/SAVPF 100", "c=IN IP4 127.0.0.1", "a=mid:1"}
             << serverTransportLines
             << QStringList{"a=setup:actpass", "a=sendonly", "a=rtpmap:100 opus/48000/2",
                            "a=fmtp:100 minptime=10;useinbandfec=1", "a=msid:peer-1 consumer-a",
                            "a=ssrc:777000 cname:peercname", "a=ssrc:777000 msid:peer-1 consumer-a", "a=rtcp-mux",
                            "a=rtcp-rsize", ""};
    QCOMPARE(writeRemoteOffer(transport, sections, 2).split(QStringLiteral("\r\n")), expected);
}

// Each row makes one change to parameters that are otherwise valid, so the error can come from
// that change alone. The texts name the full path of the member at fault, with the index inside
// arrays.
void TestSfuSdp::transportParameters_data()
{
    QTest::addColumn<QString>("path");     // where to change transportParams(), "a.b[1].c"
    QTest::addColumn<QJsonValue>("value"); // undefined removes the member
    QTest::addColumn<QString>("error");    // empty: still accepted

    // An undefined value is distinct from a JSON null: it stands for a member that is not there at
    // all.
    QTest::newRow("no id") << "id" << QJsonValue(QJsonValue::Undefined) << "Type error: params.id missing, expected a string";
    QTest::newRow("no ICE parameters") << "iceParameters" << QJsonValue(QJsonValue::Undefined)
                                       << "Type error: params.iceParameters missing, expected an object";
    // The password ends up in an "a=ice-pwd:" line, so it is held to characters that fit a single
    // SDP token.
    QTest::newRow("password with a space") << "iceParameters.password" << QJsonValue("p w")
                                           << R"(Type error: params.iceParameters.password is "p w", expected a text without spaces or control characters)";
    QTest::newRow("port as text") << "iceCandidates[1].port" << QJsonValue("40002")
                                  << "Type error: params.iceCandidates[1].port is a string, expected a number";
    // The type is right and the value is not: 70000 is above 65535. Such cases are reported as
    // RangeError, while a wrong type or text is a "Type error".
    QTest::newRow("port out of range") << "iceCandidates[0].port" << QJsonValue(70000)
                                       << "RangeError: params.iceCandidates[0].port is 70000, expected a whole number from 1 to 65535";
    QTest::newRow("unknown protocol") << "iceCandidates[0].protocol" << QJsonValue("sctp")
                                      << R"(Type error: params.iceCandidates[0].protocol is "sctp", expected "udp" or "tcp")";
    // Replaces the whole first candidate by one that has "address" in place of "ip". Its empty
    // error sends the row through the checks for accepted parameters, where the address must still
    // read 127.0.0.1.
    QTest::newRow("address under its newer name")
        << "iceCandidates[0]"
        << QJsonValue(parseJsonObject(R"({"foundation": "udpcandidate", "priority": 1076302079, "address": "127.0.0.1",
                                          "protocol": "udp", "port": 40001, "type": "host"})"))
        << "";
    // An empty list has the right type but leaves nothing to choose a fingerprint from, so it is
    // refused as well.
    QTest::newRow("no fingerprints") << "dtlsParameters.fingerprints" << QJsonValue(QJsonArray())
                                     << "Type error: params.dtlsParameters.fingerprints is empty";
    QTest::newRow("candidates not a list") << "iceCandidates" << QJsonValue(QJsonObject())
                                           << "Type error: params.iceCandidates is an object, expected an array";
    QTest::newRow("app data not an object") << "appData" << QJsonValue(3) << "Type error: params.appData is a number, expected an object";
}

// Serves accepted and refused rows alike: the outcome depends on whether fromJson throws, and each
// branch then checks it against the row's error text.
void TestSfuSdp::transportParameters()
{
    QFETCH(QString, path);
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);

    // Sets (or removes) the member at `path` inside nested objects and arrays.
    const std::function<QJsonValue(QJsonValue, QStringList)> edit = [&](QJsonValue node, QStringList steps) -> QJsonValue {
        // The steps come in by value, so each level of the recursion uses up its own copy.
        // "iceCandidates[1].port" arrives as the two steps "iceCandidates[1]" and "port".
        const QString step = steps.takeFirst();
        const qsizetype bracket = step.indexOf(QLatin1Char('['));
        const QString key = bracket < 0 ? step : step.left(bracket);
        QJsonObject object = node.toObject();
        // The new value goes in directly only at a last step without an index. In the other cases
        // the existing child is fetched, to be changed further down.
        QJsonValue child = steps.isEmpty() && bracket < 0 ? value : object.value(key);
        if (bracket >= 0) {
            QJsonArray array = child.toArray();
            // For "iceCandidates[1]" the text after the bracket is "1]", and dropping its last
            // character leaves the index 1. The index has to exist already, since replace() does
            // not extend an array.
            const int index = step.mid(bracket + 1).chopped(1).toInt();
            array.replace(index, steps.isEmpty() ? value : edit(array.at(index), steps));
            child = array;
        } else if (!steps.isEmpty()) {
            child = edit(child, steps);
        }
        // This is where an undefined value from a row takes the member out.
        if (child.isUndefined())
            object.remove(key);
        else
            object.insert(key, child);
        // Qt's JSON types are values, so the change is made in copies. Each level returns its
        // changed object for the level above to put back in place.
        return object;
    };
    const QJsonObject params = edit(transportParams(), path.split(QLatin1Char('.'))).toObject();
    try {
        const RemoteTransport transport = RemoteTransport::fromJson(params);
        // Reached only when nothing was thrown, which is right just for rows with an empty error.
        QVERIFY2(error.isEmpty(), "malformed parameters were accepted");
        QCOMPARE(transport.id, QStringLiteral("t1"));
        QCOMPARE(transport.candidates.size(), 2);
        QCOMPARE(transport.candidates[0].address, QStringLiteral("127.0.0.1"));
        QCOMPARE(transport.candidates[1].tcpType, QStringLiteral("passive"));
        // Picks the second of the three fingerprints, so the choice goes by algorithm and not by
        // position.
        QCOMPARE(transport.preferredFingerprint(), (SdpFingerprint{QStringLiteral("sha-256"), QStringLiteral("BB:02")}));
        QCOMPARE(transport.appData, (QJsonObject{{QStringLiteral("purpose"), QStringLiteral("test")}}));
    } catch (const Error &failure) {
        QCOMPARE(failure.displayText(), error);
    }
}

// Incomplete or out-of-range consumer parameters, each with the exact text it must fail with. The
// JSON is in raw literals, so its \r\n is an escape that the JSON parser turns into a line break;
// the expected texts are ordinary literals and hold the real characters.
void TestSfuSdp::consumerParametersFail_data()
{
    QTest::addColumn<QByteArray>("parameters");
    QTest::addColumn<QString>("error");

    QTest::newRow("no codecs") << QByteArray(R"({"encodings": [{"ssrc": 1}]})")
                               << "Type error: rtpParameters.codecs missing, expected an array";
    // SSRCs are unsigned 32-bit numbers, hence the upper bound 4294967295. Converting -1 without a
    // check would give exactly that number.
    QTest::newRow("negative SSRC")
        << QByteArray(R"({"codecs": [{"mimeType": "video/VP8", "payloadType": 101, "clockRate": 90000}], "encodings": [{"ssrc": -1}]})")
        << "RangeError: rtpParameters.encodings[0].ssrc is -1, expected a whole number from 0 to 4294967295";
    // "rtx" itself may be left out, but once it is there it has to carry an SSRC.
    QTest::newRow("RTX without SSRC")
        << QByteArray(R"({"codecs": [{"mimeType": "video/VP8", "payloadType": 101, "clockRate": 90000}], "encodings": [{"ssrc": 1, "rtx": {}}]})")
        << "Type error: rtpParameters.encodings[0].rtx.ssrc missing, expected a number";
    // A line break would let the server write its own SDP lines into ours.
    QTest::newRow("cname with a line break")
        << QByteArray(R"({"codecs": [{"mimeType": "video/VP8", "payloadType": 101, "clockRate": 90000}], "rtcp": {"cname": "x\r\na=ssrc:1 cname:y"}})")
        << "Type error: rtpParameters.rtcp.cname is \"x\r\na=ssrc:1 cname:y\", expected a text without spaces or control characters";
    // 0 lies just below the accepted range of 1 to 255.
    QTest::newRow("extension id 0")
        << QByteArray(R"({"codecs": [{"mimeType": "video/VP8", "payloadType": 101, "clockRate": 90000}], "headerExtensions": [{"uri": "urn:x", "id": 0}]})")
        << "RangeError: rtpParameters.headerExtensions[0].id is 0, expected a whole number from 1 to 255";
}

// No row may get past the parsing. QFAIL reports one that does, and an Error is compared by its
// complete text, path included.
void TestSfuSdp::consumerParametersFail()
{
    QFETCH(QByteArray, parameters);
    QFETCH(QString, error);

    try {
        consumerParameters(parameters.constData());
        QFAIL("malformed parameters were accepted");
    } catch (const Error &failure) {
        QCOMPARE(failure.displayText(), error);
    }
}

} // namespace corvane

// These tests need no window system, so they run on a QCoreApplication. The class is declared in a
// .cpp file, which is why moc's output is included below.
QTEST_GUILESS_MAIN(corvane::TestSfuSdp)
#include "test_sfu_sdp.moc"
