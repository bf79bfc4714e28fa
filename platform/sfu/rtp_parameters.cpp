/*
 * Converts RTP parameters between the server's JSON and typed structs, and finds in a codec list
 * the one that carries the media and the one that repairs it. Reading goes from
 * RtpParameters::fromJson down through the codecs to their parameters and feedback, and throws at
 * the first wrong type, range or text, because many of these texts later become parts of SDP
 * lines. Writing follows the same nesting and leaves out empty optional texts such as the mid and
 * cname. The key of a codec's payload type is passed in by the caller, so parameters and
 * capabilities can share the codec code.
 */
#include "platform/sfu/rtp_parameters.h"

#include "platform/async/errors.h"
#include "platform/async/json.h"
#include "platform/sfu/json_fields.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <limits>

namespace corvane::sfu {

namespace {

// The largest 32-bit value, so the casts to quint32 in RtpParameters::fromJson cut nothing off.
constexpr qint64 maxSsrc = 0xFFFFFFFFLL;

// Checks each member and returns the object as it came. A codec without "parameters" gives an
// empty object, for which no a=fmtp line is written.
QJsonObject readCodecParameters(const JsonFields &codec)
{
    const auto parameters = codec.optionalChild(QStringLiteral("parameters"));
    if (!parameters)
        return {};
    for (auto it = parameters->object().begin(); it != parameters->object().end(); ++it) {
        const QString path = parameters->pathOf(it.key());
        // Names and values end up as "name=value" pairs in one a=fmtp line, so neither may contain
        // a space.
        if (!isSdpToken(it.key()))
            throw DataTypeError(QStringLiteral("%1 is not a plain parameter name").arg(path));
        if (!it.value().isString() && !it.value().isDouble())
            throw DataTypeError(
                QStringLiteral("%1 is %2, expected a string or a number").arg(path, jsonTypeName(it.value())));
        if (it.value().isString() && !isSdpToken(it.value().toString()))
            throw DataTypeError(QStringLiteral("%1 is \"%2\", expected a text without spaces or control characters")
                                    .arg(path, it.value().toString()));
    }
    // The loop has only settled that apt is a string or a number. It refers to another codec's
    // payload type, so it must be an integer in the same range, 0 to 127.
    if (parameters->has(QStringLiteral("apt")))
        parameters->integer(QStringLiteral("apt"), 0, 127);
    return parameters->object();
}

} // namespace

QString RtcpFeedback::sdpText() const
{
    return parameter.isEmpty() ? type : type + QLatin1Char(' ') + parameter;
}

QJsonObject RtcpFeedback::toJson() const
{
    QJsonObject json{{QStringLiteral("type"), type}};
    if (!parameter.isEmpty())
        json.insert(QStringLiteral("parameter"), parameter);
    return json;
}

RtcpFeedback RtcpFeedback::fromJson(const JsonFields &fields)
{
    RtcpFeedback feedback;
    feedback.type = fields.token(QStringLiteral("type"));
    // Read as a plain string first, so that an empty parameter counts as none; only a text that is
    // there has to be a token.
    const std::optional<QString> parameter = fields.optionalString(QStringLiteral("parameter"));
    if (parameter && !parameter->isEmpty())
        feedback.parameter = fields.token(QStringLiteral("parameter"));
    return feedback;
}

QString RtpCodec::kind() const
{
    // Lowered so that callers can compare with "audio" and "video" directly, however the mime type
    // is written: "Audio/opus" gives "audio".
    return mimeType.section(QLatin1Char('/'), 0, 0).toLower();
}

QString RtpCodec::name() const
{
    // Takes all that follows the first slash and keeps its case, since the name goes into a=rtpmap
    // as the server wrote it.
    return mimeType.section(QLatin1Char('/'), 1);
}

bool RtpCodec::isRtx() const
{
    return name().compare(QLatin1String("rtx"), Qt::CaseInsensitive) == 0;
}

std::optional<int> RtpCodec::apt() const
{
    // A missing apt gives an undefined value, which is not a double and so ends as nullopt, as
    // does an apt given as a string.
    const QJsonValue value = parameters.value(QStringLiteral("apt"));
    if (!value.isDouble())
        return std::nullopt;
    return value.toInt();
}

QJsonObject RtpCodec::toJson(const QString &payloadTypeKey) const
{
    QJsonObject json{{QStringLiteral("mimeType"), mimeType},
                     {payloadTypeKey, payloadType},
                     {QStringLiteral("clockRate"), clockRate},
                     {QStringLiteral("parameters"), parameters}};
    // Video codecs keep channels at 0, which is not a count to send, so the member is written for
    // audio only.
    if (kind() == QLatin1String("audio"))
        json.insert(QStringLiteral("channels"), channels);
    QJsonArray feedback;
    for (const RtcpFeedback &entry : rtcpFeedback)
        feedback.append(entry.toJson());
    json.insert(QStringLiteral("rtcpFeedback"), feedback);
    return json;
}

RtpCodec RtpCodec::fromJson(const JsonFields &fields, const QString &payloadTypeKey)
{
    // Static, so the pattern is compiled once. It wants at least one character after the slash:
    // "audio/" is refused, "Video/VP8" accepted.
    static const QRegularExpression mimeTypePattern(QStringLiteral("^(audio|video)/\\S+$"),
                                                    QRegularExpression::CaseInsensitiveOption);
    RtpCodec codec;
    codec.mimeType = fields.token(QStringLiteral("mimeType"));
    if (!mimeTypePattern.match(codec.mimeType).hasMatch())
        throw DataTypeError(QStringLiteral("%1 is \"%2\", expected \"audio/...\" or \"video/...\"")
                                .arg(fields.pathOf(QStringLiteral("mimeType")), codec.mimeType));
    // An RTP payload type has seven bits, hence 127 as the highest.
    codec.payloadType = int(fields.integer(payloadTypeKey, 0, 127));
    codec.clockRate = int(fields.integer(QStringLiteral("clockRate"), 1, std::numeric_limits<int>::max()));
    if (codec.kind() == QLatin1String("audio"))
        codec.channels = int(fields.optionalInteger(QStringLiteral("channels"), 1, 255).value_or(1));
    codec.parameters = readCodecParameters(fields);
    for (const JsonFields &entry : fields.objects(QStringLiteral("rtcpFeedback"), false))
        codec.rtcpFeedback.append(RtcpFeedback::fromJson(entry));
    return codec;
}

// The pointer leads into codecs: it holds only while this object lives and the list is not
// changed.
const RtpCodec *RtpParameters::mediaCodec() const
{
    for (const RtpCodec &codec : codecs) {
        if (!codec.isRtx())
            return &codec;
    }
    return nullptr;
}

const RtpCodec *RtpParameters::rtxCodec() const
{
    const RtpCodec *media = mediaCodec();
    if (!media)
        return nullptr;
    for (const RtpCodec &codec : codecs) {
        // With VP8 at 96 and an RTX codec at 97 whose apt is 96, this returns the one at 97. An
        // RTX codec without apt cannot match, since an empty optional equals no number.
        if (codec.isRtx() && codec.apt() == media->payloadType)
            return &codec;
    }
    return nullptr;
}

QJsonObject RtpParameters::toJson() const
{
    QJsonArray codecList;
    for (const RtpCodec &codec : codecs)
        codecList.append(codec.toJson(QStringLiteral("payloadType")));
    QJsonArray extensionList;
    for (const RtpHeaderExtension &extension : headerExtensions) {
        // The last two members are fixed: fromJson does not read them, so what the server sent
        // there does not survive reading and writing back.
        extensionList.append(QJsonObject{{QStringLiteral("uri"), extension.uri},
                                         {QStringLiteral("id"), extension.id},
                                         {QStringLiteral("encrypt"), false},
                                         {QStringLiteral("parameters"), QJsonObject()}});
    }
    QJsonArray encodingList;
    for (const RtpEncoding &encoding : encodings) {
        // Widened to qint64, which holds each 32-bit SSRC; as an int, those from 2147483648
        // upwards would turn negative.
        QJsonObject entry{{QStringLiteral("ssrc"), qint64(encoding.ssrc)}};
        if (encoding.rtxSsrc)
            entry.insert(QStringLiteral("rtx"), QJsonObject{{QStringLiteral("ssrc"), qint64(*encoding.rtxSsrc)}});
        encodingList.append(entry);
    }
    QJsonObject rtcp{{QStringLiteral("reducedSize"), true}};
    if (!cname.isEmpty())
        rtcp.insert(QStringLiteral("cname"), cname);
    QJsonObject json{{QStringLiteral("codecs"), codecList},
                     {QStringLiteral("headerExtensions"), extensionList},
                     {QStringLiteral("encodings"), encodingList},
                     {QStringLiteral("rtcp"), rtcp}};
    if (!mid.isEmpty())
        json.insert(QStringLiteral("mid"), mid);
    return json;
}

RtpParameters RtpParameters::fromJson(const QJsonObject &json, const QString &path)
{
    const JsonFields fields(json, path);
    RtpParameters parameters;
    parameters.mid = fields.optionalToken(QStringLiteral("mid")).value_or(QString());
    // The order is kept and matters: mediaCodec() takes the first match, and
    // RecvTransport::consume() wants the media codec at the front.
    for (const JsonFields &codec : fields.objects(QStringLiteral("codecs"), true))
        parameters.codecs.append(RtpCodec::fromJson(codec, QStringLiteral("payloadType")));
    for (const JsonFields &extension : fields.objects(QStringLiteral("headerExtensions"), false)) {
        parameters.headerExtensions.append({extension.token(QStringLiteral("uri")),
                                            int(extension.integer(QStringLiteral("id"), 1, 255))});
    }
    for (const JsonFields &entry : fields.objects(QStringLiteral("encodings"), false)) {
        RtpEncoding encoding;
        // A missing SSRC is stored as 0, which RecvTransport::consume() treats as missing in the
        // first encoding.
        encoding.ssrc = quint32(entry.optionalInteger(QStringLiteral("ssrc"), 0, maxSsrc).value_or(0));
        // The rtx object may be left out, but once present it must have an ssrc; rtxSsrc stays
        // empty only without the object.
        if (const auto rtx = entry.optionalChild(QStringLiteral("rtx")))
            encoding.rtxSsrc = quint32(rtx->integer(QStringLiteral("ssrc"), 0, maxSsrc));
        parameters.encodings.append(encoding);
    }
    if (const auto rtcp = fields.optionalChild(QStringLiteral("rtcp")))
        parameters.cname = rtcp->optionalToken(QStringLiteral("cname")).value_or(QString());
    return parameters;
}

} // namespace corvane::sfu
