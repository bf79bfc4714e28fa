/*
 * Turns the server's transport parameters from JSON into a RemoteTransport, and writes that
 * together with a list of media sections as the SDP answer or offer that the peer connection gets
 * as its remote description. The checks are made while reading: fromJson throws at the first bad
 * member, and the writers put its texts into lines without testing them again. Both writers use
 * the same helpers, session lines first and then one m-section per list entry, and differ in
 * direction, DTLS setup role and whether SSRCs are declared. Nothing is kept between calls, so the
 * caller passes the whole section list and a version each time.
 */
#include "platform/sfu/remote_sdp.h"

#include "platform/async/errors.h"
#include "platform/sfu/json_fields.h"

#include <QStringList>

namespace corvane::sfu {

namespace {

// The texts are read as tokens because writeTransport puts them between spaces in one a=candidate
// line, where a space inside one would shift the fields after it.
IceCandidate readCandidate(const JsonFields &fields)
{
    IceCandidate candidate;
    candidate.foundation = fields.token(QStringLiteral("foundation"));
    // The upper bound is the largest quint32, so the cast loses nothing.
    candidate.priority = quint32(fields.integer(QStringLiteral("priority"), 0, 0xFFFFFFFFLL));
    // mediasoup 3.8 names the address "ip", later versions also "address".
    candidate.address = fields.has(QStringLiteral("ip")) ? fields.token(QStringLiteral("ip"))
                                                         : fields.token(QStringLiteral("address"));
    // Lowered before the comparison, so "UDP" is accepted as well; writeTransport raises it to
    // upper case again for the line.
    candidate.protocol = fields.token(QStringLiteral("protocol")).toLower();
    if (candidate.protocol != QLatin1String("udp") && candidate.protocol != QLatin1String("tcp"))
        throw DataTypeError(QStringLiteral("%1 is \"%2\", expected \"udp\" or \"tcp\"")
                                .arg(fields.pathOf(QStringLiteral("protocol")), candidate.protocol));
    candidate.port = int(fields.integer(QStringLiteral("port"), 1, 65535));
    candidate.type = fields.token(QStringLiteral("type"));
    // Read for TCP only: a UDP candidate keeps an empty tcpType, and so gets no tcptype in its
    // line.
    if (candidate.protocol == QLatin1String("tcp"))
        candidate.tcpType = fields.optionalToken(QStringLiteral("tcpType")).value_or(QString());
    return candidate;
}

// Writes lines with the CRLF endings SDP requires. Texts from the server go into
// lines through one multi-argument arg() only: a second pass would expand a "%1"
// inside them.
class SdpText {
public:
    // One call writes one line. As + binds tighter than <<, a line put together with + at the call
    // still arrives here whole.
    SdpText &operator<<(const QString &line)
    {
        _text += line;
        _text += QLatin1String("\r\n");
        return *this;
    }
    QString text() const { return _text; }

private:
    QString _text;
};

void writeSession(SdpText &sdp, const RemoteTransport &transport, const QList<RemoteMediaSection> &sections,
                  int version)
{
    QStringList mids;
    for (const RemoteMediaSection &section : sections)
        mids.append(section.mid);
    // The session id stays 10000 while the version changes: the transports raise remoteVersion
    // before each call, which marks the text as a newer description of the same session.
    sdp << QStringLiteral("v=0") << QStringLiteral("o=- 10000 %1 IN IP4 0.0.0.0").arg(version) << QStringLiteral("s=-")
        << QStringLiteral("t=0 0");
    if (transport.iceLite)
        sdp << QStringLiteral("a=ice-lite");
    sdp << QStringLiteral("a=msid-semantic: WMS *");
    // Mids are listed in section order: sections "0" and "1" give "a=group:BUNDLE 0 1". Without
    // sections the line is left out, as a group of nothing has no use.
    if (!mids.isEmpty())
        sdp << QStringLiteral("a=group:BUNDLE ") + mids.join(QLatin1Char(' '));
}

// Called for each m-section with the same transport, so the ICE and DTLS lines repeat identically;
// the sections are bundled and share one connection.
void writeTransport(SdpText &sdp, const RemoteTransport &transport, const QString &setup)
{
    sdp << QStringLiteral("a=ice-ufrag:") + transport.iceUsernameFragment
        << QStringLiteral("a=ice-pwd:") + transport.icePassword;
    for (const IceCandidate &candidate : transport.candidates) {
        // The 1 after the foundation is the ICE component; a=rtcp-mux lets RTCP share it, so no
        // second component is written. The numbers become text first because arg() with several
        // arguments takes strings only.
        QString line = QStringLiteral("a=candidate:%1 1 %2 %3 %4 %5 typ %6")
                           .arg(candidate.foundation, candidate.protocol.toUpper(), QString::number(candidate.priority),
                                candidate.address, QString::number(candidate.port), candidate.type);
        if (!candidate.tcpType.isEmpty())
            line += QStringLiteral(" tcptype ") + candidate.tcpType;
        sdp << line;
    }
    const SdpFingerprint fingerprint = transport.preferredFingerprint();
    sdp << QStringLiteral("a=fingerprint:%1 %2").arg(fingerprint.algorithm, fingerprint.value)
        << QStringLiteral("a=setup:") + setup;
}

void writeCodecs(SdpText &sdp, const RtpParameters &parameters)
{
    for (const RtpCodec &codec : parameters.codecs) {
        const QString payloadType = QString::number(codec.payloadType);
        QString rtpmap = QStringLiteral("a=rtpmap:%1 %2/%3").arg(payloadType, codec.name(), QString::number(codec.clockRate));
        // Opus with two channels reads "opus/48000/2". Mono audio and video, whose channels stay
        // 0, get no suffix.
        if (codec.channels > 1)
            rtpmap += QLatin1Char('/') + QString::number(codec.channels);
        sdp << rtpmap;
        // A codec without parameters gets no a=fmtp line. An RTX codec with payload type 97 and
        // the parameter apt 96 gives "a=fmtp:97 apt=96".
        if (!codec.parameters.isEmpty()) {
            QStringList pairs;
            for (auto it = codec.parameters.begin(); it != codec.parameters.end(); ++it)
                pairs.append(it.key() + QLatin1Char('=') + parameterText(it.value()));
            sdp << QStringLiteral("a=fmtp:%1 %2").arg(payloadType, pairs.join(QLatin1Char(';')));
        }
        for (const RtcpFeedback &feedback : codec.rtcpFeedback)
            sdp << QStringLiteral("a=rtcp-fb:%1 %2").arg(payloadType, feedback.sdpText());
    }
    for (const RtpHeaderExtension &extension : parameters.headerExtensions)
        sdp << QStringLiteral("a=extmap:%1 %2").arg(QString::number(extension.id), extension.uri);
}

// Must come first for each section, since SDP counts the lines after an m= line as part of it
// until the next one. The payload types keep the codecs' order, which SDP reads as preference:
// video with 96 and 97 gives "m=video 7 UDP/TLS/RTP/SAVPF 96 97".
void writeMediaLine(SdpText &sdp, const RemoteMediaSection &section)
{
    QStringList payloadTypes;
    for (const RtpCodec &codec : section.rtpParameters.codecs)
        payloadTypes.append(QString::number(codec.payloadType));
    // Port 7 is a placeholder: ICE decides where media flows, and a bundled section
    // with port 0 would read as rejected.
    sdp << QStringLiteral("m=%1 7 UDP/TLS/RTP/SAVPF %2").arg(section.kind, payloadTypes.join(QLatin1Char(' ')))
        << QStringLiteral("c=IN IP4 127.0.0.1") << QStringLiteral("a=mid:") + section.mid;
}

void writeSsrcs(SdpText &sdp, const RemoteMediaSection &section)
{
    const QString msid = section.streamId + QLatin1Char(' ') + section.trackId;
    sdp << QStringLiteral("a=msid:") + msid;
    const RtpParameters &parameters = section.rtpParameters;
    // A section without encodings still names its stream and track, but declares no SSRC.
    if (parameters.encodings.isEmpty())
        return;
    // Only the first encoding is declared; RecvTransport::consume() has refused parameters where
    // it is missing or its SSRC is 0.
    const RtpEncoding &encoding = parameters.encodings.first();
    QList<quint32> ssrcs{encoding.ssrc};
    // FID ties the repair stream to its media stream, media first: SSRC 1111 with RTX 2222 gives
    // "a=ssrc-group:FID 1111 2222", and the loop below then describes both under the same cname
    // and msid.
    if (encoding.rtxSsrc) {
        ssrcs.append(*encoding.rtxSsrc);
        sdp << QStringLiteral("a=ssrc-group:FID %1 %2").arg(QString::number(encoding.ssrc), QString::number(*encoding.rtxSsrc));
    }
    for (const quint32 ssrc : ssrcs) {
        if (!parameters.cname.isEmpty())
            sdp << QStringLiteral("a=ssrc:%1 cname:%2").arg(QString::number(ssrc), parameters.cname);
        sdp << QStringLiteral("a=ssrc:%1 msid:%2").arg(QString::number(ssrc), msid);
    }
}

} // namespace

RemoteTransport RemoteTransport::fromJson(const QJsonObject &params)
{
    const JsonFields fields(params, QStringLiteral("params"));
    RemoteTransport transport;
    transport.id = fields.string(QStringLiteral("id"));
    if (transport.id.isEmpty())
        throw DataTypeError(QStringLiteral("params.id is empty"));

    const JsonFields ice = fields.child(QStringLiteral("iceParameters"));
    transport.iceUsernameFragment = ice.token(QStringLiteral("usernameFragment"));
    transport.icePassword = ice.token(QStringLiteral("password"));
    // A missing iceLite counts as true, like the member's default.
    transport.iceLite = ice.optionalBool(QStringLiteral("iceLite"), true);
    for (const JsonFields &candidate : fields.objects(QStringLiteral("iceCandidates"), true))
        transport.candidates.append(readCandidate(candidate));

    const JsonFields dtls = fields.child(QStringLiteral("dtlsParameters"));
    // Read only so that a wrong type is reported. The value is dropped, because the writers choose
    // the a=setup role themselves.
    dtls.optionalString(QStringLiteral("role"));
    for (const JsonFields &fingerprint : dtls.objects(QStringLiteral("fingerprints"), true)) {
        // The algorithm is lowered so that preferredFingerprint() finds "SHA-256" too; the value
        // keeps its case.
        transport.fingerprints.append(
            {fingerprint.token(QStringLiteral("algorithm")).toLower(), fingerprint.token(QStringLiteral("value"))});
    }
    // An empty list passes the loop above, so it is refused here; preferredFingerprint() then has
    // an entry to return for each transport read by this function.
    if (transport.fingerprints.isEmpty())
        throw DataTypeError(QStringLiteral("params.dtlsParameters.fingerprints is empty"));

    // Data channels are not used; the member is only checked for its type.
    fields.optionalChild(QStringLiteral("sctpParameters"));
    if (const auto appData = fields.optionalChild(QStringLiteral("appData")))
        transport.appData = appData->object();
    return transport;
}

SdpFingerprint RemoteTransport::preferredFingerprint() const
{
    for (const SdpFingerprint &fingerprint : fingerprints) {
        if (fingerprint.algorithm == QLatin1String("sha-256"))
            return fingerprint;
    }
    // value(0) gives an empty fingerprint for an empty list, where first() would be out of bounds.
    return fingerprints.value(0);
}

QString writeRemoteAnswer(const RemoteTransport &transport, const QList<RemoteMediaSection> &sections, int version)
{
    SdpText sdp;
    writeSession(sdp, transport, sections, version);
    for (const RemoteMediaSection &section : sections) {
        writeMediaLine(sdp, section);
        // Passive means the server waits for the DTLS handshake, so our side starts it.
        writeTransport(sdp, transport, QStringLiteral("passive"));
        // Directions are written from the server's side: it receives what we send.
        sdp << QStringLiteral("a=recvonly");
        writeCodecs(sdp, section.rtpParameters);
        sdp << QStringLiteral("a=rtcp-mux") << QStringLiteral("a=rtcp-rsize");
    }
    return sdp.text();
}

QString writeRemoteOffer(const RemoteTransport &transport, const QList<RemoteMediaSection> &sections, int version)
{
    SdpText sdp;
    writeSession(sdp, transport, sections, version);
    for (const RemoteMediaSection &section : sections) {
        writeMediaLine(sdp, section);
        // Actpass leaves the choice of the DTLS role to the answer our peer connection creates.
        writeTransport(sdp, transport, QStringLiteral("actpass"));
        sdp << QStringLiteral("a=sendonly");
        writeCodecs(sdp, section.rtpParameters);
        writeSsrcs(sdp, section);
        sdp << QStringLiteral("a=rtcp-mux") << QStringLiteral("a=rtcp-rsize");
    }
    return sdp.text();
}

} // namespace corvane::sfu
