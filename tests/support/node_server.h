#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace corvane::test {

// A Node program a test runs as a server of its own (a scripted signal server, the
// Socket.IO fixture, a bundled signal server it crashes on purpose). It runs in a
// process group of its own, so that whatever it starts (mediasoup workers) ends with
// it, and dies with the test process. Its standard output is kept; its standard error
// goes to the test's, where a failing run shows it.
class NodeServer {
public:
    // `ready` matches the line of output that says the server serves.
    explicit NodeServer(QRegularExpression ready);
    ~NodeServer() { kill(); }
    NodeServer(const NodeServer &) = delete;
    NodeServer &operator=(const NodeServer &) = delete;

    // Runs `script` with `arguments` and waits (at most 30 s) for the ready line: false
    // when it ended or never said it was ready.
    bool start(const QString &script, const QStringList &arguments = {},
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // The ready line of the latest start, with its captures.
    const QRegularExpressionMatch &readyLine() const { return _readyLine; }
    // Its standard output since the latest start.
    const QByteArray &output() const { return _output; }
    qint64 processId() const { return _process.processId(); }

    // Asks it to end (SIGTERM) and waits; one still running after 10 s is killed.
    void stop();
    // Ends it and everything it started at once (SIGKILL), as a crash would.
    void kill();
    // Stops it where it is (SIGSTOP): its connections stay open, nothing answers.
    void freeze();

private:
    void readOutput();

    QRegularExpression _ready;
    QRegularExpressionMatch _readyLine;
    QProcess _process;
    QByteArray _output;
};

} // namespace corvane::test
