#pragma once

#include "platform/webrtc/media_sample.h"
#include "platform/webrtc/media_stream.h"

#include <QJsonArray>
#include <QObject>
#include <QSize>
#include <QSocketNotifier>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace corvane {

class MediasoupService;

// A headless participant: joins a room on the conference service, reports every
// callback as one JSON line on standard output and takes commands, one JSON object
// per line, from standard input. The end of input leaves the meeting.
class JoinCommand : public QObject {
    Q_OBJECT

public:
    JoinCommand(MediasoupService &service, QString roomId, QString name);

    // Starts joining and reading commands; the application exits when the
    // participant leaves (0) or cannot join (1).
    void start();

private:
    QCoro::Task<> _join();
    void _readCommands();
    void _runCommand(const QByteArray &line);
    QCoro::Task<> _runWhiteboardRequest(QString command, bool isOpen);
    QCoro::Task<> _runMediaCommand(QString command, bool enabled);
    QCoro::Task<> _printStats();
    void _printDevices();
    QCoro::Task<> _selectDevice(QString kind, QString deviceId);
    void _leave(int exitCode);
    void _watchTimecode(const QString &peerId, const webrtc::StreamPtr &stream);
    void _showVideo(const QString &peerId, const webrtc::StreamPtr &stream);
    void _setView(const QJsonObject &command);
    QJsonArray _withTimecodes(QJsonArray consumers) const;

    MediasoupService &_service;
    QString _roomId;
    QString _name;
    QSocketNotifier _input;
    QByteArray _pending;
    bool _left = false;

    // The age of the latest picture code (CORVANE_FAKE_MEDIA=timecode on the sending
    // side) decoded from each peer's video, written on the decoder's thread.
    struct TimecodeWatch {
        std::shared_ptr<std::atomic<std::int64_t>> latestAgeMs;
        webrtc::SampleFanout::Subscription subscription;
    };
    std::unordered_map<QString, TimecodeWatch> _timecodes;
    // How the "view" command shows each peer's video (an empty size: not at all), and
    // the track it comes in now.
    struct View {
        QSize size;
        std::weak_ptr<webrtc::MediaStreamTrack> track;
    };
    std::unordered_map<QString, View> _views;
};

} // namespace corvane
