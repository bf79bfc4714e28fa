// The leading process of the whiteboard latency benchmark: it starts Ada's and Bea's
// processes, gives them their orders and turns their reports into the figures.

#include "bench_support.h"
#include "whiteboard_latency.h"
#include "whiteboard_latency_report.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace corvane::bench::whiteboard_latency {

namespace {

// What the leading process allows a participant to start its app, to get ready with
// the board open, and to write its records; each one gives up on its own steps first.
constexpr int startLimitMs = 60000;
constexpr int readyLimitMs = joinLimitMs + 2 * openLimitMs + settleMs + startLimitMs;
constexpr int reportLimitMs = 30000;
constexpr int leaveLimitMs = 10000;

// One participant's process: this executable again, in a role. Orders go to its
// standard input; its report comes from its standard output; its diagnostics (and any
// line of its output that is no record) go to our standard error, marked with its name.
class ParticipantProcess {
public:
    ParticipantProcess(const QString &name, const QStringList &arguments) : _name(name)
    {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process, [this] {
            while (_process.canReadLine()) {
                const QByteArray line = _process.readLine().chopped(1);
                if (!_report.take(line))
                    _diagnose(line);
            }
        });
        QObject::connect(&_process, &QProcess::readyReadStandardError, &_process, [this] {
            _diagnostics += _process.readAllStandardError();
            for (qsizetype end = _diagnostics.indexOf('\n'); end >= 0; end = _diagnostics.indexOf('\n')) {
                _diagnose(_diagnostics.left(end));
                _diagnostics.remove(0, end + 1);
            }
        });
        _process.start(QCoreApplication::applicationFilePath(), arguments);
    }

    ~ParticipantProcess()
    {
        leave();
        if (!_process.waitForFinished(leaveLimitMs)) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    const QString &name() const { return _name; }
    const Report &report() const { return _report; }
    bool gone() const { return _process.state() == QProcess::NotRunning; }
    void order(const QByteArray &line) { _process.write(line + '\n'); }
    // Ends its input, which ends its run.
    void leave() { _process.closeWriteChannel(); }

private:
    void _diagnose(const QByteArray &line) const
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(_name), line.constData());
    }

    QString _name;
    QProcess _process;
    Report _report;
    QByteArray _diagnostics;
};

// Runs the event loop until `done` holds. False, with what did not happen, once the
// limit has passed or one of `participants` has ended first.
bool waitFor(const std::vector<const ParticipantProcess *> &participants, const std::function<bool()> &done, int limitMs,
             const char *what)
{
    bench::runUntil(
        [&] {
            return done() || std::any_of(participants.begin(), participants.end(),
                                         [](const ParticipantProcess *participant) { return participant->gone(); });
        },
        limitMs);
    if (done())
        return true;
    for (const ParticipantProcess *participant : participants) {
        if (participant->gone()) {
            std::fprintf(stderr, "%s: %s's process ended first (its diagnostics are above)\n", what,
                         qPrintable(participant->name()));
            return false;
        }
    }
    std::fprintf(stderr, "%s: not within %d s\n", what, limitMs / 1000);
    return false;
}

} // namespace

// Starts Ada, then Bea in the room Ada opened; once both are ready gives the word to
// start, after Ada's report the word to drain (naming her last stroke), and after Bea's
// prints the figures.
int lead(int seconds, bool camerasOff)
{
    QStringList shared;
    if (camerasOff)
        shared << QStringLiteral("--cameras-off");
    ParticipantProcess ada(QStringLiteral("Ada"),
                           QStringList{QStringLiteral("--role"), QStringLiteral("ada"), QStringLiteral("--seconds"),
                                       QString::number(seconds)} +
                               shared);
    if (!waitFor({&ada}, [&ada] { return !ada.report().room.isEmpty(); }, startLimitMs + roomLimitMs,
                 "Ada opening a room"))
        return 1;
    ParticipantProcess bea(QStringLiteral("Bea"),
                           QStringList{QStringLiteral("--role"), QStringLiteral("bea"), QStringLiteral("--room"),
                                       ada.report().room} +
                               shared);
    if (!waitFor({&ada, &bea}, [&] { return ada.report().ready && bea.report().ready; }, readyLimitMs,
                 "Ada and Bea at the open whiteboard"))
        return 1;

    const double loadBefore = bench::loadAverage();
    ada.order("start");
    bea.order("start");
    if (!waitFor({&ada, &bea}, [&ada] { return ada.report().complete; }, seconds * 1000 + reportLimitMs,
                 "Ada's drawing and report"))
        return 1;
    const double loadAfter = bench::loadAverage();
    const std::vector<Report::Stamp> &lifted = ada.report().lifted;
    bea.order("drain " + (lifted.empty() ? QByteArray() : lifted.back().id.toUtf8()));
    if (!waitFor({&ada, &bea}, [&bea] { return bea.report().complete; }, drainLimitMs + reportLimitMs,
                 "Bea's report"))
        return 1;
    ada.leave();
    bea.leave();
    return printFigures(ada.report(), bea.report(), loadBefore, loadAfter) ? 0 : 1;
}

} // namespace corvane::bench::whiteboard_latency
