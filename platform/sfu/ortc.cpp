/*
 * Reduces the router's capabilities and this client's fixed codec table to a shared set, and
 * derives from it what to receive, send and announce. The router's JSON is checked first, then
 * `match` pairs codecs and extensions under the router's numbers. For a producer, `sendParameters`
 * picks the codec, `senderParameters` rewrites it for the peer connection, and
 * `producedParameters` needs the local offer that results. Choosing a simulcast layer at the end
 * is separate and uses only picture sizes.
 */
#include "platform/sfu/ortc.h"

#include "platform/async/errors.h"
#include "platform/async/json.h"
#include "platform/sfu/json_fields.h"
#include "platform/sfu/log.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace corvane::sfu::ortc {

namespace {

const QString audio = QStringLiteral("audio");
const QString video = QStringLiteral("video");

// --- H264 profile-level-id (RFC 6184 8.1), as far as matching and answering need it.

enum class H264Profile { ConstrainedBaseline, Baseline, Main, ConstrainedHigh, High, PredictiveHigh444 };

// Zero cannot clash with a parsed level, since the accepted ones start at 10. It does not sort by
// value, so levels must be compared with `isLessLevel`.
constexpr int level1b = 0; // levels are ten times the level number, except 1b

struct ProfileLevel {
    H264Profile profile;
    int level;
};

// A profile_iop pattern such as "x1xx0000": 'x' matches either bit.
bool matchesBits(int value, const char *pattern)
{
    // The first pattern character tests the highest bit. For example, 0xE0 is 11100000 and fits
    // "x1xx0000", but not "x0xx0000".
    for (int bit = 0; bit < 8; ++bit) {
        const char want = pattern[bit];
        const bool set = value & (0x80 >> bit);
        if ((want == '1' && !set) || (want == '0' && set))
            return false;
    }
    return true;
}

// Splits six hex digits into profile, constraint flags and level, one byte each. "42e01f" gives
// 0x42, 0xE0 and 0x1F, which is constrained baseline at level 31. Anything malformed, or with a
// profile or level outside the tables, gives nothing.
std::optional<ProfileLevel> parseProfileLevelId(const QString &text)
{
    struct Pattern {
        int profileIdc;
        const char *profileIop;
        H264Profile profile;
    };
    // Patterns that share a profile byte exclude each other, so at most one entry fits and their
    // order does not matter.
    static const Pattern patterns[] = {
        {0x42, "x1xx0000", H264Profile::ConstrainedBaseline}, {0x4D, "1xxx0000", H264Profile::ConstrainedBaseline},
        {0x58, "11xx0000", H264Profile::ConstrainedBaseline}, {0x42, "x0xx0000", H264Profile::Baseline},
        {0x58, "10xx0000", H264Profile::Baseline},            {0x4D, "0x0x0000", H264Profile::Main},
        {0x64, "00000000", H264Profile::High},                {0x64, "00001100", H264Profile::ConstrainedHigh},
        {0xF4, "00000000", H264Profile::PredictiveHigh444},
    };
    static const QSet<int> levels{10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
    bool ok = false;
    const uint number = text.toUInt(&ok, 16);
    // The length needs its own check, because `toUInt` also accepts shorter numbers such as "1f".
    if (text.size() != 6 || !ok || number == 0)
        return std::nullopt;
    const int levelIdc = int(number & 0xFF);
    const int profileIop = int((number >> 8) & 0xFF);
    const int profileIdc = int((number >> 16) & 0xFF);
    int level = levelIdc;
    // In "42f00b" the level byte is 11 and the flags 0xF0 include 0x10, so it reads as 1b.
    // "42e00b" lacks that bit and stays at level 11.
    if (levelIdc == 11 && (profileIop & 0x10))
        level = level1b; // constraint_set3 turns level 1.1 into 1b
    else if (!levels.contains(levelIdc))
        return std::nullopt;
    for (const Pattern &pattern : patterns) {
        if (pattern.profileIdc == profileIdc && matchesBits(profileIop, pattern.profileIop))
            return ProfileLevel{pattern.profile, level};
    }
    return std::nullopt;
}

// Without profile-level-id, browsers assume constrained baseline 3.1.
std::optional<ProfileLevel> profileLevelOf(const QJsonObject &parameters)
{
    // Only an absent parameter takes the default. One that is present but unreadable gives
    // nothing, and `matchH264` then refuses the codec.
    const QJsonValue value = parameters.value(QStringLiteral("profile-level-id"));
    if (value.isUndefined())
        return ProfileLevel{H264Profile::ConstrainedBaseline, 31};
    return parseProfileLevelId(parameterText(value));
}

QString profileLevelIdText(const ProfileLevel &profileLevel)
{
    if (profileLevel.level == level1b) {
        switch (profileLevel.profile) {
        case H264Profile::ConstrainedBaseline: return QStringLiteral("42f00b");
        case H264Profile::Baseline: return QStringLiteral("42100b");
        default: return QStringLiteral("4d100b");
        }
    }
    static const QMap<H264Profile, QString> prefixes{
        {H264Profile::ConstrainedBaseline, QStringLiteral("42e0")}, {H264Profile::Baseline, QStringLiteral("4200")},
        {H264Profile::Main, QStringLiteral("4d00")},               {H264Profile::ConstrainedHigh, QStringLiteral("640c")},
        {H264Profile::High, QStringLiteral("6400")},               {H264Profile::PredictiveHigh444, QStringLiteral("f400")},
    };
    // The level is written as two hex digits: 31 becomes "1f", and 10 becomes "0a" with its
    // leading zero. Constrained baseline at 31 is therefore "42e01f".
    return prefixes.value(profileLevel.profile) + QStringLiteral("%1").arg(profileLevel.level, 2, 16, QLatin1Char('0'));
}

// Orders levels with 1b between 10 and 11, where its stored value of 0 would put it first. So 10
// is less than 1b, 1b is less than 11, and 1b is not less than itself.
bool isLessLevel(int a, int b)
{
    if (a == level1b)
        return b != 10 && b != level1b;
    if (b == level1b)
        return a == 10;
    return a < b;
}

bool levelAsymmetryAllowed(const QJsonObject &parameters)
{
    return parameterText(parameters.value(QStringLiteral("level-asymmetry-allowed"))) == QLatin1String("1");
}

// Matches our H264 codec with the router's: same packetization mode and profile.
// On a match, our parameters get the profile-level-id an answer would carry.
bool matchH264(RtpCodec &ours, const RtpCodec &theirs)
{
    // An absent mode counts as "0". A router entry that omits it therefore does not match our H264
    // codec, which states mode 1.
    const auto packetizationMode = [](const RtpCodec &codec) {
        const QJsonValue value = codec.parameters.value(QStringLiteral("packetization-mode"));
        return value.isUndefined() ? QStringLiteral("0") : parameterText(value);
    };
    if (packetizationMode(ours) != packetizationMode(theirs))
        return false;
    const std::optional<ProfileLevel> local = profileLevelOf(ours.parameters);
    const std::optional<ProfileLevel> remote = profileLevelOf(theirs.parameters);
    if (!local || !remote || local->profile != remote->profile)
        return false;
    const QString key = QStringLiteral("profile-level-id");
    // With the parameter absent on both sides, both took the same default, so there is nothing to
    // negotiate and our parameters stay as they are.
    if (!ours.parameters.contains(key) && !theirs.parameters.contains(key))
        return true;
    // Our own level stands only if both sides allow asymmetry; otherwise the lower of the two is
    // used. With ours at 31, a router at 40 leaves 31, while a router at 30 brings it down to 30,
    // written "42e01e".
    const bool asymmetry = levelAsymmetryAllowed(ours.parameters) && levelAsymmetryAllowed(theirs.parameters);
    const int level = asymmetry || isLessLevel(local->level, remote->level) ? local->level : remote->level;
    ours.parameters.insert(key, profileLevelIdText({local->profile, level}));
    return true;
}

// --- Codec and extension matching.

bool matchCodec(RtpCodec &ours, const RtpCodec &theirs)
{
    if (ours.mimeType.compare(theirs.mimeType, Qt::CaseInsensitive) != 0 || ours.clockRate != theirs.clockRate
        || ours.channels != theirs.channels)
        return false;
    // This step may rewrite the parameters of `ours`, so callers must pass a copy rather than an
    // entry of the capability table.
    if (ours.mimeType.compare(QLatin1String("video/H264"), Qt::CaseInsensitive) == 0)
        return matchH264(ours, theirs);
    return true;
}

// Finds the RTX entry whose apt names the given payload type, or returns null. The pointer refers
// into `codecs`, so it is valid only while that list lives unchanged.
const RtpCodec *rtxFor(const QList<RtpCodec> &codecs, int payloadType)
{
    for (const RtpCodec &codec : codecs) {
        if (codec.isRtx() && codec.apt() == payloadType)
            return &codec;
    }
    return nullptr;
}

// Turns the other side's view of a direction into ours: what the router only receives, we only
// send. "sendrecv" and "inactive" read the same from both ends.
QString flipped(const QString &direction)
{
    if (direction == QLatin1String("recvonly"))
        return QStringLiteral("sendonly");
    if (direction == QLatin1String("sendonly"))
        return QStringLiteral("recvonly");
    return direction;
}

// The apt parameter is what ties RTX to its media codec, so it must use the same numbering as that
// codec. `rtxCodec(video, 102, 90000, 101)` gives "video/rtx" at 102, repeating packets of 101.
RtpCodec rtxCodec(const QString &kind, int payloadType, int clockRate, int apt)
{
    RtpCodec rtx;
    rtx.mimeType = kind + QStringLiteral("/rtx");
    rtx.payloadType = payloadType;
    rtx.clockRate = clockRate;
    rtx.parameters = {{QStringLiteral("apt"), apt}};
    return rtx;
}

QList<RtcpFeedback> videoFeedback()
{
    // No transport-cc or goog-remb: with either, mediasoup starts bandwidth probes on
    // a payload type our receive path does not know.
    return {{QStringLiteral("nack"), QString()},
            {QStringLiteral("nack"), QStringLiteral("pli")},
            {QStringLiteral("ccm"), QStringLiteral("fir")}};
}

} // namespace

QJsonObject RtpCapabilities::toJson() const
{
    QJsonArray codecList;
    for (const RtpCodec &codec : codecs) {
        // The payload type goes out under the name that capabilities use for it, the same one
        // `fromJson` reads.
        QJsonObject entry = codec.toJson(QStringLiteral("preferredPayloadType"));
        entry.insert(QStringLiteral("kind"), codec.kind());
        codecList.append(entry);
    }
    QJsonArray extensionList;
    for (const HeaderExtensionCapability &extension : headerExtensions) {
        extensionList.append(QJsonObject{{QStringLiteral("kind"), extension.kind},
                                         {QStringLiteral("uri"), extension.uri},
                                         {QStringLiteral("preferredId"), extension.preferredId},
                                         {QStringLiteral("preferredEncrypt"), extension.preferredEncrypt},
                                         {QStringLiteral("direction"), extension.direction}});
    }
    return {{QStringLiteral("codecs"), codecList},
            {QStringLiteral("headerExtensions"), extensionList},
            {QStringLiteral("fecMechanisms"), QJsonArray()}};
}

RtpCapabilities RtpCapabilities::fromJson(const QJsonObject &json)
{
    static const QSet<QString> directions{QStringLiteral("sendrecv"), QStringLiteral("sendonly"),
                                          QStringLiteral("recvonly"), QStringLiteral("inactive")};
    const JsonFields fields(json, QStringLiteral("routerRtpCapabilities"));
    RtpCapabilities capabilities;
    // Payload types must be unique, because RTX entries refer to their media codec by this number
    // alone and a duplicate would make the pairing ambiguous.
    QSet<int> payloadTypes;
    for (const JsonFields &entry : fields.objects(QStringLiteral("codecs"), false)) {
        RtpCodec codec = RtpCodec::fromJson(entry, QStringLiteral("preferredPayloadType"));
        // The kind may be left out, as it follows from the mime type. If it is stated, the two
        // must agree.
        if (const auto kind = entry.optionalString(QStringLiteral("kind")); kind && *kind != codec.kind())
            throw DataTypeError(QStringLiteral("%1 is \"%2\" for a codec of type %3")
                                    .arg(entry.pathOf(QStringLiteral("kind")), *kind, codec.mimeType));
        if (payloadTypes.contains(codec.payloadType))
            throw DataTypeError(QStringLiteral("%1 %2 is used twice")
                                    .arg(entry.pathOf(QStringLiteral("preferredPayloadType")))
                                    .arg(codec.payloadType));
        payloadTypes.insert(codec.payloadType);
        capabilities.codecs.append(codec);
    }
    for (const JsonFields &entry : fields.objects(QStringLiteral("headerExtensions"), false)) {
        HeaderExtensionCapability extension;
        extension.kind = entry.string(QStringLiteral("kind"));
        if (extension.kind != audio && extension.kind != video)
            throw DataTypeError(QStringLiteral("%1 is \"%2\", expected \"audio\" or \"video\"")
                                    .arg(entry.pathOf(QStringLiteral("kind")), extension.kind));
        extension.uri = entry.token(QStringLiteral("uri"));
        extension.preferredId = int(entry.integer(QStringLiteral("preferredId"), 1, 255));
        extension.preferredEncrypt = entry.optionalBool(QStringLiteral("preferredEncrypt"), false);
        // A missing direction means both ways. The value is still in the router's view here;
        // `match` turns it round.
        extension.direction = entry.optionalString(QStringLiteral("direction")).value_or(QStringLiteral("sendrecv"));
        if (!directions.contains(extension.direction))
            throw DataTypeError(QStringLiteral("%1 is \"%2\", expected sendrecv, sendonly, recvonly or inactive")
                                    .arg(entry.pathOf(QStringLiteral("direction")), extension.direction));
        capabilities.headerExtensions.append(extension);
    }
    // The mechanisms are checked for their type but not kept, and `toJson` writes an empty list.
    const QJsonArray mechanisms = fields.optionalArray(QStringLiteral("fecMechanisms"));
    for (qsizetype i = 0; i < mechanisms.size(); ++i) {
        if (!mechanisms.at(i).isString())
            throw DataTypeError(QStringLiteral("routerRtpCapabilities.fecMechanisms[%1] is %2, expected a string")
                                    .arg(i)
                                    .arg(jsonTypeName(mechanisms.at(i))));
    }
    return capabilities;
}

const RtpCapabilities &nativeCapabilities()
{
    // Built once, on the first call, and shared from then on. It reads the file's `audio` and
    // `video` constants, so it must not be called from another source's static initialiser, which
    // may run before they are set.
    static const RtpCapabilities capabilities = [] {
        RtpCapabilities native;
        RtpCodec opus;
        opus.mimeType = QStringLiteral("audio/opus");
        opus.payloadType = 100;
        opus.clockRate = 48000;
        opus.channels = 2;
        RtpCodec vp8;
        vp8.mimeType = QStringLiteral("video/VP8");
        vp8.payloadType = 101;
        vp8.clockRate = 90000;
        vp8.rtcpFeedback = videoFeedback();
        RtpCodec h264;
        h264.mimeType = QStringLiteral("video/H264");
        h264.payloadType = 103;
        h264.clockRate = 90000;
        h264.parameters = {{QStringLiteral("packetization-mode"), 1},
                           {QStringLiteral("profile-level-id"), QStringLiteral("42e01f")},
                           {QStringLiteral("level-asymmetry-allowed"), 1}};
        h264.rtcpFeedback = videoFeedback();
        // Each RTX entry follows its media codec and names it by apt: 102 repeats 101, and 104
        // repeats 103. These numbers must stay distinct, since `match` uses them to find the RTX
        // entry and to mark codecs as taken. The order here sets no preference between video
        // codecs.
        native.codecs = {opus, vp8, rtxCodec(video, 102, 90000, 101), h264, rtxCodec(video, 104, 90000, 103)};
        const QString mid = QStringLiteral("urn:ietf:params:rtp-hdrext:sdes:mid");
        native.headerExtensions = {{audio, mid, 1, false, QStringLiteral("sendrecv")},
                                   {video, mid, 1, false, QStringLiteral("sendrecv")}};
        return native;
    }();
    return capabilities;
}

// Walks the router's codecs in their order, so the result keeps the router's preference and
// `sendParameters` later takes the first one of a kind. For example, router VP8 at 96 with RTX 97
// becomes a shared codec at 96 with RTX 97, and our own 101 and 102 disappear.
SharedCapabilities SharedCapabilities::match(const RtpCapabilities &native, const RtpCapabilities &router)
{
    SharedCapabilities shared;
    QSet<int> usedNative;
    for (const RtpCodec &theirs : router.codecs) {
        // RTX is not matched by itself; it is looked up below through the media codec it belongs
        // to.
        if (theirs.isRtx())
            continue;
        for (const RtpCodec &candidate : native.codecs) {
            // A fresh copy for each attempt, since matching H264 writes the negotiated
            // profile-level-id into it and the native table must stay unchanged.
            RtpCodec ours = candidate;
            if (candidate.isRtx() || usedNative.contains(candidate.payloadType) || !matchCodec(ours, theirs))
                continue;
            // Each native codec is used once. If the router lists two H264 entries that both fit
            // ours, only the first is shared.
            usedNative.insert(candidate.payloadType);
            SharedCodec codec;
            codec.codec = ours;
            codec.codec.payloadType = theirs.payloadType;
            // Feedback is cut down to what both sides list, so a type that only the router offers
            // is not announced.
            codec.codec.rtcpFeedback.clear();
            for (const RtcpFeedback &feedback : ours.rtcpFeedback) {
                if (theirs.rtcpFeedback.contains(feedback))
                    codec.codec.rtcpFeedback.append(feedback);
            }
            // RTX is shared only if both sides have it for this codec. Without it the codec
            // remains usable, just with no RTX payload type.
            const RtpCodec *theirRtx = rtxFor(router.codecs, theirs.payloadType);
            if (theirRtx && rtxFor(native.codecs, candidate.payloadType))
                codec.rtxPayloadType = theirRtx->payloadType;
            shared._codecs.append(codec);
            break;
        }
    }
    // Shared extensions alone are no use, so loading stops here when no codec matched.
    if (shared._codecs.isEmpty())
        throw StateError(QStringLiteral("The router offers no audio or video codec this client supports."));

    for (const HeaderExtensionCapability &theirs : router.headerExtensions) {
        for (const HeaderExtensionCapability &ours : native.headerExtensions) {
            // The URI identifies an extension within its kind. The ids may differ between the two
            // sides, and the router's is the one kept.
            if (ours.kind == theirs.kind && ours.uri == theirs.uri) {
                shared._extensions.append(
                    {theirs.kind, theirs.uri, theirs.preferredId, theirs.preferredEncrypt, flipped(theirs.direction)});
                break;
            }
        }
    }
    return shared;
}

bool SharedCapabilities::canProduce(const QString &kind) const
{
    return std::any_of(_codecs.cbegin(), _codecs.cend(),
                       [&kind](const SharedCodec &shared) { return shared.codec.kind() == kind; });
}

RtpCapabilities SharedCapabilities::receiveCapabilities() const
{
    RtpCapabilities capabilities;
    for (const SharedCodec &shared : _codecs) {
        capabilities.codecs.append(shared.codec);
        if (shared.rtxPayloadType) {
            // The apt is the shared codec's payload type, which is already the router's, so both
            // entries use one numbering.
            capabilities.codecs.append(rtxCodec(shared.codec.kind(), *shared.rtxPayloadType, shared.codec.clockRate,
                                                shared.codec.payloadType));
        }
    }
    for (const SharedExtension &extension : _extensions) {
        // Directions are in our view by now, so extensions we may only send are left out along
        // with inactive ones.
        if (extension.direction == QLatin1String("sendrecv") || extension.direction == QLatin1String("recvonly"))
            capabilities.headerExtensions.append(
                {extension.kind, extension.uri, extension.id, extension.encrypt, extension.direction});
    }
    return capabilities;
}

bool SharedCapabilities::canReceive(const RtpParameters &parameters) const
{
    const RtpCodec *media = parameters.mediaCodec();
    // The payload type alone could name another codec, so the mime type must agree as well. Format
    // parameters are not compared.
    return media && std::any_of(_codecs.cbegin(), _codecs.cend(), [media](const SharedCodec &shared) {
               return shared.codec.payloadType == media->payloadType
                   && shared.codec.mimeType.compare(media->mimeType, Qt::CaseInsensitive) == 0;
           });
}

RtpParameters SharedCapabilities::sendParameters(const QString &kind) const
{
    for (const SharedCodec &shared : _codecs) {
        if (shared.codec.kind() != kind)
            continue;
        // No mid, cname or encodings are set yet, because they depend on the local offer;
        // `producedParameters` fills them in.
        RtpParameters parameters;
        parameters.codecs.append(shared.codec);
        if (shared.rtxPayloadType)
            parameters.codecs.append(
                rtxCodec(kind, *shared.rtxPayloadType, shared.codec.clockRate, shared.codec.payloadType));
        // The counterpart of the filter in `receiveCapabilities`: restricted to one kind, and to
        // directions in which we send.
        for (const SharedExtension &extension : _extensions) {
            if (extension.kind == kind
                && (extension.direction == QLatin1String("sendrecv") || extension.direction == QLatin1String("sendonly")))
                parameters.headerExtensions.append({extension.uri, extension.id});
        }
        return parameters;
    }
    throw StateError(QStringLiteral("Cannot produce %1 with this router.").arg(kind));
}

webrtc::RtpSendParameters senderParameters(const RtpParameters &sendParameters, quint32 ssrc)
{
    const RtpCodec *codec = sendParameters.mediaCodec();
    if (!codec)
        throw StateError(QStringLiteral("No media codec to send."));
    webrtc::RtpSendParameters parameters;
    parameters.kind = codec->kind();
    // GStreamer's RTP caps spell encoding names in upper case, so "opus" has to become "OPUS".
    parameters.encodingName = codec->name().toUpper();
    parameters.payloadType = codec->payloadType;
    parameters.clockRate = codec->clockRate;
    // The channel count is passed on for audio only; video keeps the default of the struct.
    if (parameters.kind == audio)
        parameters.channels = codec->channels;
    parameters.ssrc = ssrc;
    // Parameters may hold JSON numbers, such as packetization-mode 1, but the peer connection gets
    // them all as text.
    for (auto it = codec->parameters.begin(); it != codec->parameters.end(); ++it)
        parameters.formatParameters.insert(it.key(), parameterText(it.value()));
    for (const RtcpFeedback &feedback : codec->rtcpFeedback)
        parameters.rtcpFeedback.append(feedback.sdpText());
    return parameters;
}

RtpParameters producedParameters(const RtpParameters &sendParameters, const LocalMediaSection &section, quint32 ssrc)
{
    const RtpCodec *media = sendParameters.mediaCodec();
    // The offer must list the payload type the sender was set up with; otherwise the server would
    // be told of a codec that the section does not carry. The -1 in the message stands for having
    // no media codec at all.
    if (!media || !section.payloadTypes.contains(media->payloadType))
        throw StateError(QStringLiteral("The local offer's section \"%1\" lacks payload type %2.")
                             .arg(section.mid)
                             .arg(media ? media->payloadType : -1));
    RtpParameters produced;
    produced.mid = section.mid;
    produced.codecs.append(*media);
    // Read from the offer's own apt entries. If media is 96 and the section has 99 with apt=96,
    // then 99 is announced, even where the router proposed 97.
    const std::optional<int> rtxPayloadType = section.rtxPayloadTypeOf(media->payloadType);
    if (rtxPayloadType)
        produced.codecs.append(rtxCodec(media->kind(), *rtxPayloadType, media->clockRate, media->payloadType));
    for (const RtpHeaderExtension &offered : section.headerExtensions) {
        // Compared by URI, since ids may differ. The entry appended is the offered one, so its id
        // agrees with what the packets carry.
        const bool wanted = std::any_of(sendParameters.headerExtensions.cbegin(), sendParameters.headerExtensions.cend(),
                                        [&offered](const RtpHeaderExtension &ours) { return ours.uri == offered.uri; });
        if (wanted)
            produced.headerExtensions.append(offered);
    }
    RtpEncoding encoding;
    encoding.ssrc = ssrc;
    // An RTX SSRC is announced only together with an RTX codec. It stays unset when the section
    // has no FID group for our SSRC.
    if (rtxPayloadType)
        encoding.rtxSsrc = section.rtxSsrcOf(ssrc);
    produced.encodings.append(encoding);
    produced.cname = section.cnameOf(ssrc);
    return produced;
}

QList<QSize> simulcastLayers(const QJsonValue &layers)
{
    // A consumer without layers is an ordinary case and returns quietly; only malformed input
    // reaches the warning below.
    if (layers.isUndefined() || layers.isNull())
        return {};
    QList<QSize> sizes;
    try {
        // Wrapping the value in an object lets `JsonFields` check the array and its members, and
        // name the faulty one in the error.
        const JsonFields consumer(QJsonObject{{QStringLiteral("layers"), layers}}, QStringLiteral("consume"));
        for (const JsonFields &layer : consumer.objects(QStringLiteral("layers"), true))
            sizes.append(QSize(int(layer.integer(QStringLiteral("width"), 1, largestPictureSide)),
                               int(layer.integer(QStringLiteral("height"), 1, largestPictureSide))));
    } catch (const std::exception &error) {
        // One bad entry discards the whole list. Skipping just that entry would shift the indexes
        // that `spatialLayerFor` returns, and they would no longer name the producer's layers.
        qCWarning(lcSfu).noquote() << "The consumer's simulcast layers are not used:" << displayTextOf(error);
        return {};
    }
    return sizes.size() > 1 ? sizes : QList<QSize>{};
}

int spatialLayerFor(const QList<QSize> &layers, const std::optional<QSize> &viewSize)
{
    if (layers.isEmpty() || !viewSize)
        return 0;
    const int largest = int(layers.size()) - 1;
    // An empty size differs from no size: some view wants the picture at full size, so it gets the
    // largest layer.
    if (viewSize->isEmpty())
        return largest;
    // Long sides are compared with long sides and short with short, so a portrait view of a
    // landscape picture is not judged too large.
    const auto shortSide = [](QSize size) { return std::min(size.width(), size.height()); };
    const auto longSide = [](QSize size) { return std::max(size.width(), size.height()); };
    // Up to an eighth smaller than the view still serves it: so little enlargement does
    // not show, while the next layer costs several times the decoding.
    const auto serves = [](int layerSide, int viewSide) { return layerSide * 8 >= viewSide * 7; };
    // Relies on the layers being sorted smallest first. With 320x180, 640x360 and 1280x720, a
    // 720x405 view gets layer 1, because 640*8 = 5120 reaches 720*7 = 5040 and 360*8 = 2880
    // reaches 405*7 = 2835. An 800x450 view needs 5600, so it gets layer 2. The largest layer is
    // not tested, as it is the fallback.
    for (int layer = 0; layer < largest; ++layer) {
        if (serves(longSide(layers[layer]), longSide(*viewSize)) && serves(shortSide(layers[layer]), shortSide(*viewSize)))
            return layer;
    }
    return largest;
}

} // namespace corvane::sfu::ortc
