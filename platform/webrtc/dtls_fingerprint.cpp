/*
 * Parses certificate fingerprints from text and checks a PEM certificate against them. Both steps
 * share one table of hash names, so a fingerprint that parsed can later be recomputed over the
 * certificate's DER bytes. Bad input shows as an empty optional, empty bytes or false.
 */
#include "platform/webrtc/dtls_fingerprint.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace corvane::webrtc {

namespace {

// The comparison is case-sensitive: parse() lowers the name first, and a Fingerprint filled in by
// hand must do the same.
std::optional<QCryptographicHash::Algorithm> hashOf(const QString &algorithm)
{
    if (algorithm == QLatin1String("sha-1"))
        return QCryptographicHash::Sha1;
    if (algorithm == QLatin1String("sha-224"))
        return QCryptographicHash::Sha224;
    if (algorithm == QLatin1String("sha-256"))
        return QCryptographicHash::Sha256;
    if (algorithm == QLatin1String("sha-384"))
        return QCryptographicHash::Sha384;
    if (algorithm == QLatin1String("sha-512"))
        return QCryptographicHash::Sha512;
    return std::nullopt;
}

// The DER bytes of the first certificate block.
QByteArray firstCertificate(const QString &pem)
{
    static const QString begin = QStringLiteral("-----BEGIN CERTIFICATE-----");
    static const QString end = QStringLiteral("-----END CERTIFICATE-----");
    const qsizetype from = pem.indexOf(begin);
    const qsizetype to = from < 0 ? -1 : pem.indexOf(end, from + begin.size());
    if (to < 0)
        return {};
    // PEM breaks the base64 into lines, and the strict decoding below would refuse the line
    // breaks.
    static const QRegularExpression whitespace(QStringLiteral("\\s"));
    const QByteArray body = pem.mid(from + begin.size(), to - from - begin.size()).remove(whitespace).toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

std::optional<Fingerprint> Fingerprint::parse(const QString &attribute)
{
    const QStringList parts = attribute.simplified().split(QLatin1Char(' '));
    if (parts.size() != 2)
        return std::nullopt;
    const QString algorithm = parts[0].toLower();
    const std::optional<QCryptographicHash::Algorithm> hash = hashOf(algorithm);
    static const QRegularExpression hexPairs(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2})*$"));
    if (!hash || !hexPairs.match(parts[1]).hasMatch())
        return std::nullopt;
    // The pattern accepts pairs of any number, so the length is checked against the hash: sha-256
    // needs 32 bytes, which is 32 pairs and 31 colons, 95 characters.
    const QByteArray digest = QByteArray::fromHex(parts[1].toLatin1().replace(':', QByteArray()));
    if (digest.size() != QCryptographicHash::hashLength(*hash))
        return std::nullopt;
    return Fingerprint{algorithm, digest};
}

bool matchesAny(const QString &pem, const QList<Fingerprint> &fingerprints)
{
    const QByteArray der = firstCertificate(pem);
    // Empty bytes have a valid digest too, so without this a fingerprint of nothing would match
    // text without a certificate.
    if (der.isEmpty())
        return false;
    for (const Fingerprint &fingerprint : fingerprints) {
        const std::optional<QCryptographicHash::Algorithm> hash = hashOf(fingerprint.algorithm);
        if (hash && QCryptographicHash::hash(der, *hash) == fingerprint.digest)
            return true;
    }
    return false;
}

} // namespace corvane::webrtc
