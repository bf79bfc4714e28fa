/*
 * Runs the command-line client as a child process and talks to it in JSON lines: commands go to
 * its standard input, events come back on its standard output. Output is parsed into one growing
 * list, and the waits walk that list from positions of their own, so events can be awaited in
 * another order than they arrived. The waits spin the test's event loop, and a process that ends
 * cuts them short.
 */
#include "support/cli_peer.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimer>

namespace corvane::test {

namespace {

constexpr int leaveLimitMs = 10000;
// Between an answer to "stats" and the next question: a peer asked without pause
// would spend on answers what its media needs.
constexpr std::chrono::milliseconds statsPause{250};

// Names both the command and the event that answers it.
const QString statsEvent = QStringLiteral("stats");

} // namespace

CliPeer::CliPeer(const QString &cli, const QString &roomId, const QString &name, const QStringList &options,
                 const QProcessEnvironment &environment)
    : _name(name)
{
    _process.setProcessEnvironment(environment);
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process, [this] { readOutput(); });
    // Read as it comes: a full pipe would stall the peer.
    QObject::connect(&_process, &QProcess::readyReadStandardError, &_process,
                     [this] { _standardError += _process.readAllStandardError(); });
    _process.start(cli, QStringList{QStringLiteral("join"), QStringLiteral("--room"), roomId, QStringLiteral("--name"), name}
                            + options);
}

void CliPeer::readOutput()
{
    const QByteArray read = _process.readAllStandardOutput();
    // Taken before the append, this is where the unfinished line starts. With {"a":1}, a newline
    // and {"b" kept, it is 8; once :2} and a newline arrive, end is 15 and the 7 bytes between are
    // parsed.
    const qsizetype lineStart = _standardOutput.lastIndexOf('\n') + 1;
    _standardOutput += read;
    const qsizetype end = _standardOutput.lastIndexOf('\n');
    if (end < lineStart)
        return;
    // A line that is no JSON object is kept as an empty one.
    for (const QByteArray &line : _standardOutput.mid(lineStart, end - lineStart).split('\n'))
        _lines.append(QJsonDocument::fromJson(line).object());
}

void CliPeer::send(const QJsonObject &command)
{
    sendLine(QJsonDocument(command).toJson(QJsonDocument::Compact));
}

void CliPeer::sendLine(const QByteArray &line)
{
    _process.write(line + '\n');
}

QJsonObject CliPeer::waitFor(const QString &event, std::chrono::milliseconds limit)
{
    qsizetype next = _nextLine.value(event);
    const auto arrived = [&] {
        // Output is drained before the state is checked, so the last lines of an ended process
        // still count.
        readOutput();
        for (; next < _lines.size(); ++next) {
            if (_lines[next].value(QStringLiteral("event")).toString() == event)
                return true;
        }
        return _process.state() == QProcess::NotRunning;
    };
    // The predicate also holds when the process has ended; only the position tells a found line
    // from that.
    if (!QTest::qWaitFor(arrived, int(limit.count())) || next == _lines.size()) {
        _nextLine.insert(event, next);
        reportMissing(event);
        return {};
    }
    _nextLine.insert(event, next + 1);
    return _lines[next];
}

QJsonObject CliPeer::statsUntil(const std::function<bool(const QJsonObject &stats)> &wanted,
                                std::chrono::milliseconds limit)
{
    QTimer nextQuestion;
    nextQuestion.setSingleShot(true);
    nextQuestion.setInterval(statsPause);
    QObject::connect(&nextQuestion, &QTimer::timeout, [this] { send({{QStringLiteral("cmd"), statsEvent}}); });
    // Answers to questions of earlier calls are not this call's.
    qsizetype next = _lines.size();
    QJsonObject latest;
    bool satisfied = false;
    send({{QStringLiteral("cmd"), statsEvent}});
    const bool cameTrue = QTest::qWaitFor(
        [&] {
            readOutput();
            for (; next < _lines.size() && !satisfied; ++next) {
                if (_lines[next].value(QStringLiteral("event")).toString() != statsEvent)
                    continue;
                latest = _lines[next];
                satisfied = wanted(latest);
                // Starting a running timer restarts it, so several answers read at once lead to a
                // single question.
                if (!satisfied)
                    nextQuestion.start();
            }
            return satisfied || _process.state() == QProcess::NotRunning;
        },
        int(limit.count())) && satisfied;
    // A later waitFor for stats starts behind the answers looked at here.
    _nextLine.insert(statsEvent, next);
    if (!cameTrue)
        reportMissing(QStringLiteral("stats as wanted"));
    return latest;
}

QList<QJsonObject> CliPeer::events(const QString &event) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &line : _lines) {
        if (line.value(QStringLiteral("event")).toString() == event)
            found.append(line);
    }
    return found;
}

void CliPeer::reportMissing(const QString &event) const
{
    // Only the last 4000 bytes are shown.
    qWarning("%s did not report %s (its process %s); its standard error ends:\n%s", qPrintable(_name),
             qPrintable(event), _process.state() == QProcess::NotRunning ? "ended" : "runs",
             _standardError.right(4000).constData());
}

bool CliPeer::leave(Leaving how)
{
    // A repeated call, such as the destructor's after an explicit leave, sends nothing and reports
    // the same ending again.
    if (_process.state() != QProcess::NotRunning) {
        if (how == Leaving::ByCommand)
            send({{QStringLiteral("cmd"), QStringLiteral("leave")}});
        else
            _process.closeWriteChannel();
        if (!QTest::qWaitFor([this] { return _process.state() == QProcess::NotRunning; }, leaveLimitMs)) {
            _process.kill();
            _process.waitForFinished();
            return false;
        }
    }
    // Picks up what was printed on the way out, so that lines() and events() include it.
    readOutput();
    return _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
}

} // namespace corvane::test
