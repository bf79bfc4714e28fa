/*
 * Merges the sizes at which views show a track into one needed size, and keeps a stream's ordered
 * list of tracks. Both signal only real changes: view updates go through changeViews, which
 * compares the need before and after, and the list signals when a track was in fact added or
 * removed. No lock guards either.
 */
#include "platform/webrtc/media_stream.h"

#include <algorithm>

namespace corvane::webrtc {

void MediaStreamTrack::setViewSize(const void *view, QSize size)
{
    changeViews([&] { _viewSizes.insert(view, size); });
}

void MediaStreamTrack::forgetView(const void *view)
{
    changeViews([&] { _viewSizes.remove(view); });
}

std::optional<QSize> MediaStreamTrack::neededViewSize() const
{
    if (_viewSizes.isEmpty())
        return std::nullopt;
    QSize needed(0, 0);
    for (const QSize &size : _viewSizes) {
        if (size.isEmpty())
            return QSize();
        // Each side grows on its own: 640x360 and 320x480 give 640x480, a size neither view has.
        needed = needed.expandedTo(size);
    }
    return needed;
}

void MediaStreamTrack::changeViews(const std::function<void()> &change)
{
    // With views at 1280x720 and 640x360, forgetting the smaller leaves the need at 1280x720 and
    // emits nothing.
    const std::optional<QSize> before = neededViewSize();
    change();
    if (neededViewSize() != before)
        emit neededViewSizeChanged();
}

MediaStream::MediaStream(QString id, QObject *parent) : QObject(parent), _id(std::move(id)) {}

namespace {

QList<TrackPtr> ofKind(const QList<TrackPtr> &tracks, const QString &kind)
{
    QList<TrackPtr> matching;
    std::copy_if(tracks.cbegin(), tracks.cend(), std::back_inserter(matching),
                 [&kind](const TrackPtr &track) { return track->kind() == kind; });
    return matching;
}

} // namespace

QList<TrackPtr> MediaStream::audioTracks() const
{
    return ofKind(_tracks, QStringLiteral("audio"));
}

QList<TrackPtr> MediaStream::videoTracks() const
{
    return ofKind(_tracks, QStringLiteral("video"));
}

void MediaStream::addTrack(TrackPtr track)
{
    if (!track || _tracks.contains(track))
        return;
    _tracks.append(std::move(track));
    emit tracksChanged();
}

void MediaStream::removeTrack(const TrackPtr &track)
{
    if (_tracks.removeAll(track) > 0)
        emit tracksChanged();
}

QCoro::Task<> MediaStream::dispose()
{
    // A stream holds no pipeline of its own: its tracks own theirs.
    if (!_tracks.isEmpty()) {
        // Cleared before the signal, so that its listeners already find the lists empty.
        _tracks.clear();
        emit tracksChanged();
    }
    co_return;
}

} // namespace corvane::webrtc
