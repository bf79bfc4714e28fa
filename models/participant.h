#pragma once

#include "platform/webrtc/video_renderer.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace corvane {

namespace webrtc {
class MediaStream;
} // namespace webrtc

// One person in the meeting, the local user included ("local"). The meeting screen
// changes the record in place; tiles and sheets bind to it, so every visible change
// notifies through `changed`.
class Participant : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString socketId READ socketId CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString initials READ initials CONSTANT)
    Q_PROPERTY(QColor color READ color CONSTANT)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY changed)
    Q_PROPERTY(bool videoEnabled READ videoEnabled NOTIFY changed)
    Q_PROPERTY(bool screenSharing READ screenSharing NOTIFY changed)
    Q_PROPERTY(bool handRaised READ handRaised NOTIFY changed)
    Q_PROPERTY(bool isPinned READ isPinned NOTIFY changed)
    Q_PROPERTY(int rotation READ rotation NOTIFY changed)
    Q_PROPERTY(corvane::webrtc::VideoRenderer *renderer READ renderer NOTIFY changed)
    // The assembled stream holds a video track (the shared-screen stage shows video only then).
    Q_PROPERTY(bool hasVideoTrack READ hasVideoTrack NOTIFY changed)
    // Changes several times a second while people talk: a signal of its own, so that
    // only the speaking ring follows it, not everything bound to `changed`.
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY speakingChanged)

public:
    static constexpr QLatin1StringView localId{"local"};

    // The colour comes from `colorSeed`: the name for the local user, the socket id for
    // everyone else.
    Participant(QString socketId, QString name, const QString &colorSeed, QObject *parent = nullptr);
    ~Participant() override;

    // Two letters for the avatar: the first grapheme of the first and of the last word.
    static QString buildInitials(const QString &name);
    // One of six tile colours, chosen by the sum of the seed's UTF-16 code units.
    static QColor colorForSeed(const QString &seed);

    const QString &socketId() const { return _socketId; }
    const QString &name() const { return _name; }
    const QString &initials() const { return _initials; }
    QColor color() const { return _color; }
    bool isLocal() const { return _socketId == localId; }

    bool isMuted() const { return _isMuted; }
    void setMuted(bool muted);
    bool videoEnabled() const { return _videoEnabled; }
    void setVideoEnabled(bool enabled);
    bool screenSharing() const { return _screenSharing; }
    void setScreenSharing(bool sharing);
    bool handRaised() const { return _handRaised; }
    void setHandRaised(bool raised);
    bool isPinned() const { return _isPinned; }
    void setPinned(bool pinned);
    int rotation() const { return _rotation; }
    void setRotation(int rotation);
    bool isSpeaking() const { return _isSpeaking; }
    void setSpeaking(bool speaking);

    const std::shared_ptr<webrtc::MediaStream> &stream() const { return _stream; }
    void setStream(std::shared_ptr<webrtc::MediaStream> stream);
    // Hands the stream over to the caller and leaves the record without one.
    std::shared_ptr<webrtc::MediaStream> takeStream();
    webrtc::VideoRenderer *renderer() const { return _renderer; }
    // Not owned: remote renderers belong to the roster, the local one to the screen.
    void setRenderer(webrtc::VideoRenderer *renderer);
    bool hasVideoTrack() const;

signals:
    void changed();
    void speakingChanged();

private:
    template <typename T>
    void _set(T &field, T value);

    QString _socketId;
    QString _name;
    QString _initials;
    QColor _color;
    bool _isMuted = false;
    bool _videoEnabled = true;
    bool _screenSharing = false;
    bool _handRaised = false;
    bool _isPinned = false;
    int _rotation = 0;
    bool _isSpeaking = false;
    std::shared_ptr<webrtc::MediaStream> _stream;
    QPointer<webrtc::VideoRenderer> _renderer;
};

} // namespace corvane
