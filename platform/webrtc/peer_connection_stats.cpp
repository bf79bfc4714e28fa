/*
 * Answers a statistics request with one JSON object that lists the connection's current senders
 * and receivers. The coroutine asks webrtcbin through a promise, waits for the reply, sorts its
 * packet and byte counts by SSRC, then joins them to the senders and receivers. Frame counts and
 * picture sizes come from those objects themselves, not from webrtcbin.
 */
#include "platform/webrtc/peer_connection_private.h"
#include "platform/webrtc/received_track.h"
#include "platform/webrtc/rtp_sender_chain.h"

#include <QHash>
#include <QJsonArray>
#include <QPointer>

#include <utility>

namespace corvane::webrtc {

namespace {

struct Counts {
    guint64 packets = 0;
    guint64 bytes = 0;
};

// webrtcbin's stats are keyed by their own ids; ours go by SSRC.
struct CountsBySsrc {
    QHash<quint32, Counts> sent;
    QHash<quint32, Counts> received;
};

// Called for each field of the reply. Returning TRUE keeps the walk going, so an entry that is no
// structure, or lacks a type or SSRC, is skipped without losing those after it.
gboolean takeCounts(GQuark, const GValue *value, gpointer data)
{
    if (!GST_VALUE_HOLDS_STRUCTURE(value))
        return TRUE;
    const GstStructure *stats = gst_value_get_structure(value);
    GstWebRTCStatsType type = GST_WEBRTC_STATS_CODEC;
    guint ssrc = 0;
    if (!gst_structure_get(stats, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, "ssrc", G_TYPE_UINT, &ssrc, nullptr))
        return TRUE;
    auto &tables = *static_cast<CountsBySsrc *>(data);
    Counts counts;
    // A counter missing from the entry leaves its zero in place. A second entry of the same
    // direction and SSRC replaces the first.
    if (type == GST_WEBRTC_STATS_OUTBOUND_RTP) {
        gst_structure_get_uint64(stats, "packets-sent", &counts.packets);
        gst_structure_get_uint64(stats, "bytes-sent", &counts.bytes);
        tables.sent.insert(ssrc, counts);
    } else if (type == GST_WEBRTC_STATS_INBOUND_RTP) {
        gst_structure_get_uint64(stats, "packets-received", &counts.packets);
        gst_structure_get_uint64(stats, "bytes-received", &counts.bytes);
        tables.received.insert(ssrc, counts);
    }
    return TRUE;
}

} // namespace

QCoro::Task<QJsonObject> PeerConnection::getStats()
{
    d->ensureOpen();
    GstPromise *promise = nullptr;
    OnceResult<StructurePtr> reply = d->newPromise(&promise);
    g_signal_emit_by_name(d->webrtc, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
    // The connection may be destroyed during the wait, so nothing of it, d included, may be
    // touched afterwards until this pointer is checked.
    const QPointer<PeerConnection> self(this);
    const StructurePtr structure = co_await reply;
    if (!self)
        throw closedError();

    // With no reply the tables stay empty, and each sender and receiver is still listed, with zero
    // packets and bytes.
    CountsBySsrc counted;
    if (structure)
        gst_structure_foreach(structure.get(), takeCounts, &counted);

    QJsonArray senders;
    // Read after the wait, so a receiver stopped meanwhile no longer appears.
    for (RtpSenderChain *sender : std::as_const(d->senders)) {
        const Counts counts = counted.sent.value(sender->ssrc());
        QJsonObject entry{{QStringLiteral("mid"), sender->mid()},
                          {QStringLiteral("kind"), sender->kind()},
                          {QStringLiteral("ssrc"), qint64(sender->ssrc())},
                          {QStringLiteral("packetsSent"), qint64(counts.packets)},
                          {QStringLiteral("bytesSent"), qint64(counts.bytes)}};
        if (sender->kind() == QLatin1String("video"))
            entry.insert(QStringLiteral("framesSent"), qint64(sender->framesSent()));
        senders.append(entry);
    }
    QJsonArray receivers;
    for (const auto &[mid, receiver] : d->receivers) {
        // A receiver starts with SSRC 0 until a stream is linked to it; an SSRC not in the table
        // yields zero counts.
        const Counts counts = counted.received.value(receiver.ssrc);
        const ReceivedTrack &track = *receiver.track;
        // For sound, framesDecoded, width and height stay 0, as the track updates them for video
        // only.
        receivers.append(QJsonObject{{QStringLiteral("mid"), mid},
                                     {QStringLiteral("kind"), track.kind()},
                                     {QStringLiteral("ssrc"), qint64(receiver.ssrc)},
                                     {QStringLiteral("packetsReceived"), qint64(counts.packets)},
                                     {QStringLiteral("bytesReceived"), qint64(counts.bytes)},
                                     {QStringLiteral("framesDecoded"), qint64(track.framesDecoded())},
                                     {QStringLiteral("width"), track.width()},
                                     {QStringLiteral("height"), track.height()}});
    }
    QJsonObject stats{{QStringLiteral("senders"), senders}, {QStringLiteral("receivers"), receivers}};
    co_return stats;
}

} // namespace corvane::webrtc
