// What both transports share: the peer connection's state, the one "connect", close
// and stats.
#include "platform/sfu/transport_private.h"

#include "platform/async/errors.h"

#include <QJsonArray>

namespace corvane::sfu {

Transport::Private::Private(RemoteTransport remote, std::shared_ptr<const ortc::SharedCapabilities> capabilities,
                            std::unique_ptr<webrtc::PeerConnection> peerConnection)
    : remote(std::move(remote)), capabilities(std::move(capabilities)), peerConnection(std::move(peerConnection))
{
}

void Transport::Private::setState(const QString &newState)
{
    // "closed" is final: a state the peer connection still reports after close() is dropped here,
    // and so is a repeat of the current one.
    if (state == newState || state == QLatin1String("closed"))
        return;
    // Stored before the signal, so a slot that reads connectionState() sees the new value.
    state = newState;
    emit owner->connectionStateChanged(state);
}

// Waits until the connect handler's callback or errback settles `answered`, or until close() fails
// it. An errback leaves `connected` false, so the next call raises the handler again.
QCoro::Task<> Transport::Private::connect(std::optional<SdpFingerprint> localFingerprint)
{
    if (connected)
        co_return;
    if (!connectHandler)
        throw StateError(QStringLiteral("The transport has no connect handler."));
    if (!localFingerprint)
        throw StateError(QStringLiteral("The local description has no DTLS fingerprint."));
    const QPointer<Transport> self(owner);
    OnceResult<bool> answered;
    // This copy shares its result with the one awaited below, which is how close() can end the
    // wait.
    pendingConnect = answered;
    // Both transports are the DTLS client: the server's role is "auto", and the
    // descriptions we write make it the passive side.
    const QJsonObject dtlsParameters{
        {QStringLiteral("role"), QStringLiteral("client")},
        {QStringLiteral("fingerprints"),
         QJsonArray{QJsonObject{{QStringLiteral("algorithm"), localFingerprint->algorithm},
                                {QStringLiteral("value"), localFingerprint->value}}}}};
    connectHandler(
        dtlsParameters, [answered]() mutable { answered.complete(true); },
        [answered](QString message) mutable { answered.fail(StateError(message)); });
    co_await answered;
    // The owner, and this object with it, may have been destroyed during the wait, so no member
    // may be touched before this check.
    if (gone(self))
        co_return;
    pendingConnect.reset();
    connected = true;
}

void Transport::Private::close()
{
    if (closed)
        return;
    // Set before anything else is torn down: a waiting operation woken by the steps below finds
    // gone() true and stops, and a nested close() returns at once.
    closed = true;
    queue.clear();
    // Without this, connect() would go on waiting for a server answer that may never come.
    if (pendingConnect)
        pendingConnect->fail(StateError(QStringLiteral("The transport was closed.")));
    for (const auto &producer : std::as_const(producers))
        producer->transportClosed();
    for (const auto &consumer : std::as_const(consumers))
        consumer->transportClosed();
    peerConnection->close();
    setState(QStringLiteral("closed"));
}

Transport::Transport(std::unique_ptr<Private> d) : d(std::move(d))
{
    // The parameter `d` hides the member and has been moved from, hence `this->d`. The owner must
    // be set before the first state change, since setState() emits through it.
    this->d->owner = this;
    QObject::connect(this->d->peerConnection.get(), &webrtc::PeerConnection::connectionStateChanged, this,
                     [this](const QString &state) { this->d->setState(state); });
}

Transport::~Transport()
{
    // Nobody hears of a state change from a transport being destroyed.
    blockSignals(true);
    // QPointers to this object turn null only later, in the QObject destructor, so an operation
    // woken here is stopped by the closed flag instead.
    d->close();
}

QString Transport::id() const
{
    return d->remote.id;
}

QJsonObject Transport::appData() const
{
    return d->remote.appData;
}

QString Transport::connectionState() const
{
    return d->state;
}

bool Transport::closed() const
{
    return d->closed;
}

void Transport::setConnectHandler(ConnectHandler handler)
{
    d->connectHandler = std::move(handler);
}

void Transport::close()
{
    d->close();
}

QCoro::Task<QJsonObject> Transport::getStats()
{
    if (d->closed)
        throw StateError(QStringLiteral("The transport is closed."));
    const QPointer<Transport> self(this);
    QCoro::Task<QJsonObject> getting = d->peerConnection->getStats();
    QJsonObject stats = co_await std::move(getting);
    // Once the owner is destroyed its lists are gone too, so the stats go back without names. A
    // transport that was merely closed still has them and carries on.
    if (!self)
        co_return stats;

    // Name each section's producer or consumer (id and appData), found by mid.
    struct Owner {
        QString id;
        QJsonObject appData;
    };
    // QJson values are copies, so each changed entry is put back into the array and the array back
    // into `stats`. An entry whose mid has no owner stays as it was.
    const auto annotate = [&stats](const QString &listKey, const QString &idKey, const QMap<QString, Owner> &owners) {
        QJsonArray entries = stats.value(listKey).toArray();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QJsonObject entry = entries.at(i).toObject();
            const auto owner = owners.constFind(entry.value(QStringLiteral("mid")).toString());
            if (owner != owners.cend()) {
                entry.insert(idKey, owner->id);
                entry.insert(QStringLiteral("appData"), owner->appData);
            }
            entries.replace(i, entry);
        }
        stats.insert(listKey, entries);
    };
    QMap<QString, Owner> producers;
    // A producer can own several mids: with "0" and "1", both sender entries get the same
    // producerId.
    for (const auto &producer : std::as_const(d->producers)) {
        for (const QString &mid : producer->mids())
            producers.insert(mid, {producer->id(), producer->appData()});
    }
    // A consumer's mid is found through its receive section, whose trackId equals the consumer's
    // id.
    QMap<QString, Owner> consumers;
    for (const auto &consumer : std::as_const(d->consumers)) {
        for (const RemoteMediaSection &section : std::as_const(d->receiveSections)) {
            if (section.trackId == consumer->id() && !consumer->closed())
                consumers.insert(section.mid, Owner{consumer->id(), consumer->appData()});
        }
    }
    // Only open consumers' receivers: the peer connection also lists the receiver of a
    // section whose consume is still under way.
    QJsonArray receivers;
    for (const QJsonValue &entry : stats.value(QStringLiteral("receivers")).toArray()) {
        if (consumers.contains(entry[QLatin1String("mid")].toString()))
            receivers.append(entry);
    }
    // Must come before annotate(), which reads the list from `stats` again. Senders are not
    // filtered this way.
    stats.insert(QStringLiteral("receivers"), receivers);
    annotate(QStringLiteral("senders"), QStringLiteral("producerId"), producers);
    annotate(QStringLiteral("receivers"), QStringLiteral("consumerId"), consumers);
    co_return stats;
}

} // namespace corvane::sfu
