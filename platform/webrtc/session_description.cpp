/*
 * Reads session descriptions through GStreamer's SDP library. parseSdp turns text into an owned
 * message, the two collecting functions walk the attributes of such a message without changing it,
 * and descriptionText goes the other way, from a description back to text. Repeated attributes are
 * fetched by rising index until the library returns null.
 */
#include "platform/webrtc/session_description.h"

#include "platform/async/errors.h"
#include "platform/webrtc/gst_util.h"

#include <optional>

namespace corvane::webrtc {

SdpPtr parseSdp(const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK || !message)
        throw PlatformError(QStringLiteral("SyntaxError: The session description cannot be read"));
    // Ownership passes to the SdpPtr before the media check, so the throw below frees the message.
    SdpPtr parsed(message);
    if (gst_sdp_message_medias_len(message) == 0)
        throw PlatformError(QStringLiteral("SyntaxError: The session description has no media section"));
    return parsed;
}

// An SSRC usually has several lines, such as cname and msid; they overwrite the entry with the
// same section. If two sections name one SSRC, the later section wins.
std::map<quint32, AnnouncedSsrc> announcedSsrcsOf(const GstSDPMessage *message)
{
    std::map<quint32, AnnouncedSsrc> ssrcs;
    for (guint index = 0; index < gst_sdp_message_medias_len(message); ++index) {
        const GstSDPMedia *media = gst_sdp_message_get_media(message, index);
        const AnnouncedSsrc section{fromUtf8(gst_sdp_media_get_attribute_val(media, "mid")),
                                    qstrcmp(gst_sdp_media_get_media(media), "video") == 0};
        for (guint n = 0;; ++n) {
            const gchar *value = gst_sdp_media_get_attribute_val_n(media, "ssrc", n);
            if (!value)
                break;
            bool ok = false;
            // "1234 cname:abc" yields 1234. Text that is no number, or exceeds 32 bits, clears ok
            // and the line is skipped.
            const quint32 ssrc = QString::fromUtf8(value).section(QLatin1Char(' '), 0, 0).toUInt(&ok);
            if (ok)
                ssrcs[ssrc] = section;
        }
    }
    return ssrcs;
}

// Session-level values come first, then those of the sections in order. Duplicates are kept, and
// values that do not parse are left out without an error.
QList<Fingerprint> fingerprintsOf(const GstSDPMessage *message)
{
    QList<Fingerprint> fingerprints;
    const auto add = [&fingerprints](const gchar *value) {
        if (const std::optional<Fingerprint> fingerprint = Fingerprint::parse(fromUtf8(value)))
            fingerprints << *fingerprint;
    };
    for (guint n = 0;; ++n) {
        const gchar *value = gst_sdp_message_get_attribute_val_n(message, "fingerprint", n);
        if (!value)
            break;
        add(value);
    }
    for (guint index = 0; index < gst_sdp_message_medias_len(message); ++index) {
        const GstSDPMedia *media = gst_sdp_message_get_media(message, index);
        for (guint n = 0;; ++n) {
            const gchar *value = gst_sdp_media_get_attribute_val_n(media, "fingerprint", n);
            if (!value)
                break;
            add(value);
        }
    }
    return fingerprints;
}

QString descriptionText(const GstWebRTCSessionDescription *description)
{
    if (!description || !description->sdp)
        return {};
    // The library allocates this text for the caller, so it needs an owner while it is converted.
    const GCharPtr text(gst_sdp_message_as_text(description->sdp));
    return fromUtf8(text.get());
}

} // namespace corvane::webrtc
