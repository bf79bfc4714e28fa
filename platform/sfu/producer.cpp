/*
 * Keeps a published track attached to its RTP senders, and stops the track if the producer was set
 * to do so. Replacing and closing both go through `sendTrack`, which hands the track, or null, to
 * every sender still alive. Once closed, a producer accepts no new track.
 */
#include "platform/sfu/producer_impl.h"

#include "platform/async/errors.h"
#include "platform/sfu/log.h"

namespace corvane::sfu {

namespace {

QCoro::Task<> stopTrack(webrtc::TrackPtr track)
{
    // Nobody awaits this task, so a failure has to be logged here.
    try {
        QCoro::Task<> stopping = track->stop();
        co_await std::move(stopping);
    } catch (const std::exception &error) {
        qCWarning(lcSfu).noquote() << "Stopping a track failed:" << displayTextOf(error);
    }
}

} // namespace

void stopTrackLater(webrtc::TrackPtr track)
{
    if (track && !track->isStopped()) {
        // Detached; the coroutine keeps the track alive until it has stopped.
        QCoro::Task<> stopping = stopTrack(std::move(track));
    }
}

TransportProducer::TransportProducer(Init init) : _init(std::move(init)) {}

QCoro::Task<> TransportProducer::replaceTrack(webrtc::TrackPtr track)
{
    if (_closed)
        throw StateError(QStringLiteral("The producer is closed."));
    if (track && track->kind() != _init.kind)
        throw StateError(QStringLiteral("Cannot send a %1 track on a %2 producer.").arg(track->kind(), _init.kind));
    if (track == _init.track)
        co_return;
    // The senders switch over first, so they are not left on a track that is already stopping.
    sendTrack(track);
    // The previous track belongs to the producer only when it stops its tracks.
    if (_init.stopTracks)
        stopTrackLater(_init.track);
    _init.track = std::move(track);
}

void TransportProducer::close()
{
    if (_closed)
        return;
    // Must come before `transportClosed`, which does not touch the senders.
    sendTrack(nullptr);
    transportClosed();
}

QStringList TransportProducer::mids() const
{
    QStringList mids;
    // A `QPointer` turns null when its sender is deleted, so such senders are skipped.
    for (const QPointer<webrtc::RtpSender> &sender : _init.senders) {
        if (sender)
            mids.append(sender->mid());
    }
    return mids;
}

void TransportProducer::sendTrack(const webrtc::TrackPtr &track)
{
    for (const QPointer<webrtc::RtpSender> &sender : _init.senders) {
        if (sender)
            sender->replaceTrack(track);
    }
}

void TransportProducer::transportClosed()
{
    if (_closed)
        return;
    // Set before stopping the track, so that a repeated call returns early.
    _closed = true;
    if (_init.stopTracks)
        stopTrackLater(_init.track);
}

} // namespace corvane::sfu
