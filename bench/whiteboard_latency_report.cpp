/*
 * Turns the participants' text records into latency figures and a verdict. Report::take sorts one
 * line at a time into the fields of a Report. Once both reports are filled, printFigures looks up
 * each of Ada's points and strokes in Bea's by id and subtracts the times. That works across the
 * two processes because both stamp with the same machine's steady clock.
 */
#include "whiteboard_latency_report.h"

#include "bench_support.h"
#include "whiteboard_latency.h"

#include <QList>
#include <QThread>

#include <cstdio>
#include <utility>

namespace corvane::bench::whiteboard_latency {

namespace {

void printSpread(const QString &what, const std::vector<double> &values)
{
    std::printf("%s: n=%zu, median %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms\n", qPrintable(what), values.size(),
                bench::percentile(values, 0.5), bench::percentile(values, 0.9), bench::percentile(values, 0.99),
                bench::percentile(values, 1.0));
}

} // namespace

// Expects the line without its newline, as "end\n" would not match "end". Only the word and the
// number of fields decide whether a line is accepted; a number that cannot be parsed is stored as
// 0.
bool Report::take(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split(' ');
    // Splitting an empty line still gives one empty field, so first() has an element to refer to.
    const QByteArray &kind = fields.first();
    const auto text = [&fields](qsizetype index) { return QString::fromUtf8(fields.value(index)); };
    const auto number = [&fields](qsizetype index) { return fields.value(index).toLongLong(); };
    const qsizetype count = fields.size();
    // Points are keyed by stroke and index together: "added l3 12 500" is stored with id "l3 12",
    // and "arrived l3 12 800 900" under the same key, which lets printFigures pair them. Both
    // branches must build the key alike.
    if (kind == "room" && count == 2)
        room = text(1);
    else if (kind == "ready" && count == 1)
        ready = true;
    else if (kind == "added" && count == 4)
        added.push_back({text(1) + u' ' + text(2), number(3)});
    else if (kind == "lifted" && count == 3)
        lifted.push_back({text(1), number(2)});
    else if (kind == "interval" && count == 2)
        intervalsMs.push_back(fields[1].toDouble());
    else if (kind == "arrived" && count == 5)
        arrived.insert(text(1) + u' ' + text(2), {number(3), number(4)});
    else if (kind == "finished" && count == 3)
        finished.insert(text(1), number(2));
    else if (kind == "window" && count == 6) {
        graphicsApi = text(1);
        threadedRenderLoop = fields[2] == "threaded";
        seconds = fields[3].toDouble();
        framesPerSecond = fields[4].toDouble();
        cpuPercent = fields[5].toDouble();
    } else if (kind == "sync" && count == 2)
        syncsMs.push_back(fields[1].toDouble());
    else if (kind == "end" && count == 1)
        complete = true;
    else
        return false;
    return true;
}

bool printFigures(const Report &ada, const Report &bea, double loadBefore, double loadAfter)
{
    std::vector<double> toBoard;
    std::vector<double> toScreen;
    std::vector<double> finalToBoard;
    std::size_t unpainted = 0;
    std::size_t unfinished = 0;
    for (const Report::Stamp &point : ada.added) {
        const auto shown = bea.arrived.constFind(point.id);
        // A point that never arrived has no latency and enters neither spread; it shows up only in
        // the missing count and the verdict.
        if (shown == bea.arrived.cend())
            continue;
        toBoard.push_back(milliseconds(shown->arrived - point.at));
        // A painted time of -1 means no frame showed the point. Subtracting from it would put a
        // huge negative latency into the spread, so it is counted instead.
        if (shown->painted >= 0)
            toScreen.push_back(milliseconds(shown->painted - point.at));
        else
            ++unpainted;
    }
    for (const Report::Stamp &stroke : ada.lifted) {
        const auto finished = bea.finished.constFind(stroke.id);
        if (finished != bea.finished.cend())
            finalToBoard.push_back(milliseconds(*finished - stroke.at));
        else
            ++unfinished;
    }
    const std::size_t points = ada.added.size();

    std::printf("whiteboard from Ada to Bea through the signal server on loopback: two %dx%d windows side by side,"
                " each in its own process, measured over %.1f s\n",
                windowSize.width(), windowSize.height(), ada.seconds);
    std::printf("Ada drew %zu strokes, %zu points (a pointer report every %d ms for %d ms, then %d ms pen up)\n",
                ada.lifted.size(), points, pointIntervalMs, strokeMs, penUpMs);
    printSpread(QStringLiteral("Ada's pointer reports while drawing, interval"), ada.intervalsMs);
    printSpread(QStringLiteral("point added -> on Bea's board"), toBoard);
    printSpread(QStringLiteral("point added -> painted on Bea's screen"), toScreen);
    printSpread(QStringLiteral("stroke finished -> finished on Bea's board"), finalToBoard);
    // Each added point puts at most one value into toBoard, so this unsigned subtraction cannot
    // wrap. With 1000 points added, 990 arrived and 985 painted, it prints 10 never on the board
    // and 5 not painted.
    std::printf("missing after %d ms: %zu points never on Bea's board, %zu on it but not painted,"
                " %zu strokes not finished there\n",
                drainLimitMs, points - toBoard.size(), unpainted, unfinished);
    // The pairs hold pointers, so the loop does not copy the reports with their lists of records.
    for (const auto &[name, report] : {std::pair{"Ada", &ada}, std::pair{"Bea", &bea}}) {
        std::printf("%s's window: %s, %s, %.1f frames/s; her process %.1f %% of one core\n", name,
                    qPrintable(report->graphicsApi),
                    report->threadedRenderLoop ? "threaded render loop" : "render loop on the UI thread",
                    report->framesPerSecond, report->cpuPercent);
        printSpread(QStringLiteral("UI thread held by a synchronisation of %1's window").arg(QLatin1String(name)),
                    report->syncsMs);
    }
    std::printf("machine: %d cores, load average %.2f before, %.2f after\n", QThread::idealThreadCount(), loadBefore,
                loadAfter);
    std::fflush(stdout);
    // Without the check for points, a run in which nothing was drawn would pass, as 0 equals 0 and
    // no stroke is unfinished. The latencies themselves do not affect the result, only
    // completeness does.
    return points > 0 && toScreen.size() == points && unfinished == 0;
}

} // namespace corvane::bench::whiteboard_latency
