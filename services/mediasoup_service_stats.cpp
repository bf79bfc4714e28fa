// Diagnostics: what flows on the transports, per producer and consumer.
#include "services/mediasoup_service.h"

#include "platform/sfu/transport.h"

#include <QJsonArray>
#include <QPointer>

namespace corvane {
namespace {

// Makes one entry per element of the "senders" array, in the same order. QJsonObject drops keys
// whose value is undefined, so a sender without packetsSent yields an entry without that key
// rather than a null. An empty transportStats gives an empty array.
QJsonArray producerStats(const QJsonObject &transportStats)
{
    QJsonArray producers;
    for (const QJsonValue &value : transportStats.value(QStringLiteral("senders")).toArray()) {
        const QJsonObject sender = value.toObject();
        producers.append(QJsonObject{
            {QStringLiteral("kind"), sender.value(QStringLiteral("kind"))},
            {QStringLiteral("source"), sender.value(QStringLiteral("appData")).toObject().value(QStringLiteral("source"))},
            {QStringLiteral("packetsSent"), sender.value(QStringLiteral("packetsSent"))},
        });
    }
    return producers;
}

QJsonArray consumerStats(const QJsonObject &transportStats)
{
    QJsonArray consumers;
    for (const QJsonValue &value : transportStats.value(QStringLiteral("receivers")).toArray()) {
        const QJsonObject receiver = value.toObject();
        const QJsonValue peerId = receiver.value(QStringLiteral("appData")).toObject().value(QStringLiteral("peerId"));
        // Unlike the other fields, peerId gets a value in every entry: a missing or non-string id
        // becomes "unknown" instead of vanishing or keeping its odd type. An empty string is still
        // a string and stays as it is.
        consumers.append(QJsonObject{
            {QStringLiteral("peerId"), peerId.isString() ? peerId : QJsonValue(QStringLiteral("unknown"))},
            {QStringLiteral("kind"), receiver.value(QStringLiteral("kind"))},
            {QStringLiteral("framesDecoded"), receiver.value(QStringLiteral("framesDecoded"))},
            {QStringLiteral("width"), receiver.value(QStringLiteral("width"))},
            {QStringLiteral("height"), receiver.value(QStringLiteral("height"))},
            {QStringLiteral("packetsReceived"), receiver.value(QStringLiteral("packetsReceived"))},
        });
    }
    return consumers;
}

} // namespace

QCoro::Task<QJsonObject> MediasoupService::mediaStats()
{
    const QPointer<MediasoupService> self(this);
    QJsonObject sendStats;
    if (_sendTransport) {
        QCoro::Task<QJsonObject> reading = _sendTransport->getStats();
        sendStats = co_await std::move(reading);
    }
    QJsonObject receiveStats;
    // The service may be destroyed during the first wait, so self has to be checked before the
    // member _recvTransport is touched. In that case receiveStats stays empty and "consumers"
    // comes out as an empty array, while the send figures are still returned.
    if (self && _recvTransport) {
        QCoro::Task<QJsonObject> reading = _recvTransport->getStats();
        receiveStats = co_await std::move(reading);
    }
    co_return QJsonObject{{QStringLiteral("consumers"), consumerStats(receiveStats)},
                          {QStringLiteral("producers"), producerStats(sendStats)}};
}

} // namespace corvane
