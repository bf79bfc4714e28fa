#pragma once

#include "platform/webrtc/audio_level.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace corvane {

struct ConferenceCallbacks;

// Whether one participant speaks, from their audio level read every tick: on at once
// when it rises above the voice threshold, off only after a short hold below a lower
// one, so that the gaps between words do not make it flicker. A muted participant never
// speaks.
class SpeakingDetector {
public:
    static constexpr double onDb = -45.0;
    static constexpr double offDb = -52.0;
    // Quiet readings in a row before it goes off (400 ms at SpeakingWatch's pace).
    static constexpr int holdReadings = 8;

    // Whether the state changed.
    bool feed(double levelDb);
    bool setMuted(bool muted);
    bool speaking() const { return _speaking; }

private:
    bool _speaking = false;
    bool _muted = false;
    int _quietReadings = 0;
};

// Tells who in a meeting is speaking, from the decoded audio of each participant and
// the local microphone's processed sound ("local"). It sits between the conference and
// whoever receives its callbacks.
class SpeakingWatch : public QObject {
    Q_OBJECT

public:
    static constexpr int tickMs = 50;

    explicit SpeakingWatch(QObject *parent = nullptr);

    // Wraps the callbacks so that every stream with audio they are handed is watched,
    // and a participant's mute and departure are followed; changes go to their
    // onSpeakingChanged. Callbacks without one are left as they are.
    void attach(ConferenceCallbacks &callbacks);
    // Stops watching everyone, without reports.
    void close();

private:
    struct Watched {
        std::unique_ptr<webrtc::AudioLevelMeter> meter;
        SpeakingDetector detector;
        QMetaObject::Connection localMute;
    };

    void watch(const QString &peerId, const webrtc::TrackPtr &track);
    void setMuted(const QString &peerId, bool muted);
    void forget(const QString &peerId);
    void tick();
    void report(const QString &peerId, bool speaking);

    QHash<QString, std::shared_ptr<Watched>> _watched;
    std::function<void(QString peerId, bool speaking)> _report;
    QTimer _ticks;
};

} // namespace corvane
