/*
 * Starts a Node script in its own process group and watches its standard output for the ready
 * line. The group is what lets kill() reach the script's own children, while stop() and freeze()
 * signal the script's process alone.
 */
#include "support/node_server.h"

#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace corvane::test {

namespace {

constexpr int readyLimitMs = 30000;
constexpr int endLimitMs = 10000;

} // namespace

NodeServer::NodeServer(QRegularExpression ready) : _ready(std::move(ready))
{
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child between fork and exec, so it may make only async-signal-safe calls. The
    // death signal is not inherited by processes the child forks.
    _process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process, [this] { readOutput(); });
}

bool NodeServer::start(const QString &script, const QStringList &arguments, const QProcessEnvironment &environment)
{
    _output.clear();
    _readyLine = {};
    _process.setProcessEnvironment(environment);
    _process.start(QStringLiteral("node"), QStringList{script} + arguments);
    const bool ready = QTest::qWaitFor(
        [this] {
            // The wait also ends when the process does, hence the second look at the match below.
            readOutput();
            return _readyLine.hasMatch() || _process.state() == QProcess::NotRunning;
        },
        readyLimitMs);
    return ready && _readyLine.hasMatch();
}

void NodeServer::readOutput()
{
    _output += _process.readAllStandardOutput();
    if (_readyLine.hasMatch())
        return;
    const qsizetype end = _output.lastIndexOf('\n');
    // Only complete lines are tried, as a half-read one could match with cut captures.
    for (const QByteArray &line : _output.left(end < 0 ? 0 : end).split('\n')) {
        const QRegularExpressionMatch match = _ready.match(QString::fromUtf8(line));
        if (match.hasMatch()) {
            _readyLine = match;
            return;
        }
    }
}

void NodeServer::stop()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    // A frozen process cannot act on SIGTERM, so stopping one takes the full limit and then
    // SIGKILL.
    _process.terminate();
    if (!_process.waitForFinished(endLimitMs))
        kill();
}

void NodeServer::kill()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    // The group's id is its leader's pid.
    ::kill(-pid_t(_process.processId()), SIGKILL);
    _process.waitForFinished(endLimitMs);
}

void NodeServer::freeze()
{
    if (_process.state() != QProcess::NotRunning)
        ::kill(pid_t(_process.processId()), SIGSTOP);
}

} // namespace corvane::test
