#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::webrtc {

class SampleFanout;

// The camera picture asked for, and the picture every video is sent at, unless a
// setting says otherwise.
inline constexpr QSize defaultVideoSize{1280, 720};

// One audio or video track: captured, received or generated. Shared by every stream
// that holds it; a stopped track has released its device.
class MediaStreamTrack : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~MediaStreamTrack() override = default;

    virtual QString id() const = 0;
    virtual QString kind() const = 0; // "audio" or "video"
    virtual bool enabled() const = 0;
    // A disabled video track gives black frames, a disabled audio track silence;
    // the source keeps running.
    virtual void setEnabled(bool enabled) = 0;
    // What the source delivers, e.g. {"width", "height", "frameRate", "deviceId"}.
    virtual QJsonObject settings() const = 0;
    // Ends the track for good and releases its device or decoder. It does not emit
    // ended(): that signal is for an end nobody asked for.
    virtual QCoro::Task<> stop() = 0;
    virtual bool isStopped() const = 0;

    // The track's samples for local use (renderers, level meters); null when the track
    // has none to give. Subscribers run on a streaming thread (see SampleFanout).
    virtual std::shared_ptr<SampleFanout> previewSamples() const { return nullptr; }
    // What a sender transmits (black pictures or silence while disabled); null for
    // tracks that cannot be sent.
    virtual std::shared_ptr<SampleFanout> sendSamples() const { return nullptr; }
    // The codec its send samples are already encoded in ("VP8"), for a sender to pass
    // on as they are; empty when they are raw pictures or sound for it to encode.
    virtual QString sendEncoding() const { return {}; }
    // What the sender of a simulcast layer `scaleDownBy` times smaller than the track
    // transmits. Raw pictures serve every layer (its sender scales them); an encoded
    // track gives its own encoding of that size, or null when it has none.
    virtual std::shared_ptr<SampleFanout> layerSendSamples(int scaleDownBy) const
    {
        return scaleDownBy == 1 || sendEncoding().isEmpty() ? sendSamples() : nullptr;
    }

    // Views tell at what size they show the track's pictures (in pixels, the source's
    // way up; empty: at full size), so that a received track is sent no larger than
    // needed. A view that no longer shows them says so with forgetView.
    void setViewSize(const void *view, QSize size);
    void forgetView(const void *view);
    // What the views need: nothing when none shows the pictures, an empty size when
    // one shows them at full size, otherwise the longest of each side.
    std::optional<QSize> neededViewSize() const;

signals:
    void enabledChanged();
    void neededViewSizeChanged();
    // Once, when the track ends by itself: its device or source went away (unplugged,
    // screen sharing revoked), or the remote side stopped sending (consumer or
    // connection closed). The track is stopped and has released what it held by then.
    // Never after stop().
    void ended();

private:
    void changeViews(const std::function<void()> &change);

    QHash<const void *, QSize> _viewSizes;
};

using TrackPtr = std::shared_ptr<MediaStreamTrack>;

// An ordered set of tracks with an id.
class MediaStream : public QObject {
    Q_OBJECT

public:
    explicit MediaStream(QString id, QObject *parent = nullptr);

    QString id() const { return _id; }
    QList<TrackPtr> tracks() const { return _tracks; }
    QList<TrackPtr> audioTracks() const;
    QList<TrackPtr> videoTracks() const;

    // Take effect on the lists at once.
    void addTrack(TrackPtr track);
    void removeTrack(const TrackPtr &track);

    // Lets go of its tracks: the lists are empty afterwards. The tracks are not
    // stopped; each lives on with its other holders (a sender, a consumer) and goes
    // with the last.
    QCoro::Task<> dispose();

signals:
    void tracksChanged();

private:
    QString _id;
    QList<TrackPtr> _tracks;
};

using StreamPtr = std::shared_ptr<MediaStream>;

} // namespace corvane::webrtc
