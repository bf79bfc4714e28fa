#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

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
    void _leave(int exitCode);

    MediasoupService &_service;
    QString _roomId;
    QString _name;
    QSocketNotifier _input;
    QByteArray _pending;
    bool _left = false;
};

} // namespace corvane
