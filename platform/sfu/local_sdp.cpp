/*
 * Parses an SDP text into media sections and answers questions about them. parse goes through the
 * lines once: an "m=" line opens a section, and the attributes that follow belong to it until the
 * next one. Before the first section, only a fingerprint is kept. Malformed or unknown attributes
 * are skipped rather than reported, so callers must expect missing values. Links between entries,
 * such as a codec and its retransmission format, are resolved on request after parsing, so the
 * order of attributes within a section does not matter for them.
 */
#include "platform/sfu/local_sdp.h"

#include <QRegularExpression>

namespace corvane::sfu {

namespace {

std::optional<quint32> readSsrc(const QString &text)
{
    bool ok = false;
    // The conversion fails on an empty text, on other characters and on numbers beyond 32 bits, so
    // zero is not mistaken for a failed read.
    const quint32 ssrc = text.toUInt(&ok);
    return ok ? std::optional<quint32>(ssrc) : std::nullopt;
}

std::optional<SdpFingerprint> readFingerprint(const QString &value)
{
    const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    // The algorithm name is lowered so it has one spelling, as in "SHA-256" to "sha-256"; the
    // digest keeps its case.
    return SdpFingerprint{parts[0].toLower(), parts[1]};
}

// "a=<name>:<value>" or "a=<name>"; the name of a plain flag comes back with an empty value.
std::pair<QString, QString> splitAttribute(const QString &attribute)
{
    // Only the first colon separates, because values contain colons themselves, as header
    // extension URIs and fingerprints do.
    const qsizetype colon = attribute.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {attribute, QString()};
    return {attribute.left(colon), attribute.mid(colon + 1)};
}

// Stores one attribute in its section. A value that does not parse leaves the section as it was,
// except that a bad fingerprint clears the field.
void readMediaAttribute(LocalMediaSection &section, const QString &name, const QString &value)
{
    if (name == QLatin1String("mid")) {
        section.mid = value.trimmed();
    } else if (name == QLatin1String("rtpmap")) {
        // <pt> <name>/<clock rate>[/<channels>]
        const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        const int payloadType = parts.value(0).toInt(&ok);
        // "111 opus/48000/2" stores "opus" under 111; clock rate and channels are dropped.
        if (ok && parts.size() == 2)
            section.encodingNames.insert(payloadType, parts[1].section(QLatin1Char('/'), 0, 0));
    } else if (name == QLatin1String("fmtp")) {
        // <pt> <key>=<value>;<key>=<value>
        const qsizetype space = value.indexOf(QLatin1Char(' '));
        bool ok = false;
        const int payloadType = value.left(space).toInt(&ok);
        // Without a space, left returns the whole value, so a lone payload type would parse as a
        // number. The check on space rejects it, as there are no parameters to read.
        if (!ok || space < 0)
            return;
        QMap<QString, QString> parameters;
        for (const QString &pair : value.mid(space + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            // "97 apt=96" stores apt = 96 under 97. Parts without an equals sign, or with nothing
            // before it, are skipped.
            if (equals > 0)
                parameters.insert(pair.left(equals).trimmed(), pair.mid(equals + 1).trimmed());
        }
        section.formatParameters.insert(payloadType, parameters);
    } else if (name == QLatin1String("extmap")) {
        // <id>[/<direction>] <uri> [<attributes>]
        const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        // The direction is cut off, so "3/sendonly" gives the id 3.
        const int id = parts.value(0).section(QLatin1Char('/'), 0, 0).toInt(&ok);
        if (ok && parts.size() >= 2)
            section.headerExtensions.append({parts[1], id});
    } else if (name == QLatin1String("ssrc")) {
        // <ssrc> <attribute>[:<value>]
        const qsizetype space = value.indexOf(QLatin1Char(' '));
        const std::optional<quint32> ssrc = readSsrc(value.left(space));
        if (!ssrc || space < 0)
            return;
        const auto [attribute, attributeValue] = splitAttribute(value.mid(space + 1));
        // Several lines describe the same SSRC, so they gather in one entry. "1111 cname:abc" adds
        // cname = abc under 1111, and the entry's existence is what sectionWithSsrc tests.
        section.ssrcAttributes[*ssrc].insert(attribute, attributeValue);
    } else if (name == QLatin1String("ssrc-group")) {
        QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The size is tested first, so takeFirst has an element to remove, and at least two SSRCs
        // remain after it.
        if (parts.size() < 3 || parts.takeFirst() != QLatin1String("FID"))
            return;
        QList<quint32> group;
        for (const QString &part : parts) {
            const std::optional<quint32> ssrc = readSsrc(part);
            // One unreadable number discards the whole group, since the meaning of the others
            // depends on their position.
            if (!ssrc)
                return;
            group.append(*ssrc);
        }
        section.fidGroups.append(group);
    } else if (name == QLatin1String("fingerprint")) {
        section.fingerprint = readFingerprint(value);
    }
}

} // namespace

std::optional<quint32> LocalMediaSection::rtxSsrcOf(quint32 ssrc) const
{
    for (const QList<quint32> &group : fidGroups) {
        // An FID group lists the media SSRC first and its retransmission SSRC second. For the
        // group 1111 2222, asking for 1111 gives 2222, while asking for 2222 gives nothing.
        if (group.size() >= 2 && group[0] == ssrc)
            return group[1];
    }
    return std::nullopt;
}

std::optional<int> LocalMediaSection::rtxPayloadTypeOf(int payloadType) const
{
    for (const int candidate : payloadTypes) {
        // An rtx format names the payload type it repeats in its apt parameter. If 97 is rtx with
        // apt=96, asking for 96 returns 97. The parameter is stored as text, so the number is
        // compared as text.
        if (encodingNames.value(candidate).compare(QLatin1String("rtx"), Qt::CaseInsensitive) == 0
            && formatParameters.value(candidate).value(QStringLiteral("apt")) == QString::number(payloadType))
            return candidate;
    }
    return std::nullopt;
}

QString LocalMediaSection::cnameOf(quint32 ssrc) const
{
    // Gives an empty text both for an unknown SSRC and for one without a cname.
    return ssrcAttributes.value(ssrc).value(QStringLiteral("cname"));
}

LocalDescription LocalDescription::parse(const QString &sdp)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    LocalDescription description;
    LocalMediaSection *section = nullptr;
    for (const QString &line : sdp.split(lineBreak, Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("m="))) {
            // m=<kind> <port> <protocol> <formats...>
            const QStringList parts = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            description.sections.append(LocalMediaSection());
            // Appending can move the list's elements, so the pointer is taken anew after each
            // append and is not used across one.
            section = &description.sections.last();
            section->kind = parts.value(0);
            // "video 9 UDP/TLS/RTP/SAVPF 96 97" yields the kind video and the payload types 96 and
            // 97, in that order. Formats that are not numbers, like "webrtc-datachannel", are left
            // out.
            for (const QString &format : parts.mid(3)) {
                bool ok = false;
                const int payloadType = format.toInt(&ok);
                if (ok)
                    section->payloadTypes.append(payloadType);
            }
        } else if (line.startsWith(QLatin1String("a="))) {
            const auto [name, value] = splitAttribute(line.mid(2).trimmed());
            if (section)
                readMediaAttribute(*section, name, value);
            else if (name == QLatin1String("fingerprint"))
                description.sessionFingerprint = readFingerprint(value);
        }
    }
    return description;
}

// Keeps the order of the sections. One without a mid contributes an empty text, so positions still
// match.
QStringList LocalDescription::mids() const
{
    QStringList result;
    for (const LocalMediaSection &section : sections)
        result.append(section.mid);
    return result;
}

// The result points into this description, so it must not be used after the description is changed
// or destroyed. It is null when no section lists the SSRC.
const LocalMediaSection *LocalDescription::sectionWithSsrc(quint32 ssrc) const
{
    for (const LocalMediaSection &section : sections) {
        if (section.ssrcAttributes.contains(ssrc))
            return &section;
    }
    return nullptr;
}

const LocalMediaSection *LocalDescription::sectionWithMid(const QString &mid) const
{
    for (const LocalMediaSection &section : sections) {
        if (section.mid == mid)
            return &section;
    }
    return nullptr;
}

std::optional<SdpFingerprint> LocalDescription::fingerprint() const
{
    // A fingerprint inside a section takes precedence over the session's, and the first section
    // that has one decides for the whole description.
    for (const LocalMediaSection &section : sections) {
        if (section.fingerprint)
            return section.fingerprint;
    }
    return sessionFingerprint;
}

} // namespace corvane::sfu
