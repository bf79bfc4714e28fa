#pragma once

// What a benchmark reads about its own process, from /proc, and how it waits with the
// event loop running.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QList>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace corvane::bench {

// CPU time a whole process (every thread) has used, in seconds: this one by default,
// another one by its /proc/<pid>/stat.
inline double cpuSeconds(const QString &statPath = QStringLiteral("/proc/self/stat"))
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which sits in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble(); // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of each thread of this process now, by its name (threads of one name
// add up; the main thread is listed as "main").
inline QHash<QString, double> threadCpuSeconds()
{
    QHash<QString, double> byName;
    const QString ownId = QString::number(getpid());
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString name = id == ownId ? QStringLiteral("main") : QString::fromUtf8(comm.readAll().trimmed());
        byName[name] += cpuSeconds(tasks.filePath(id + QStringLiteral("/stat")));
    }
    return byName;
}

// CPU time the calling thread has used, in nanoseconds: what work on the event loop
// costs, whatever else competes for the machine.
inline qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A "kB" field of /proc/self/status (VmRSS, VmHWM, ...), in kibibytes; 0 when absent.
inline qint64 statusKibibytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = field + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

inline void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds (true) or the limit has passed (false).
inline bool runUntil(const std::function<bool()> &done, int limitMilliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= limitMilliseconds)
            return false;
        runFor(50);
    }
    return true;
}

// The value below which `fraction` of `values` lie (0.5 the median, 1 the largest);
// 0 when there are none.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5)));
}

// The machine's one-minute load average: how busy it was while a figure was taken.
inline double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : 0;
}

// Which graphics API draws `window`: the figures mean little without it.
inline const char *graphicsApiName(const QQuickWindow &window)
{
    const QSGRendererInterface *renderer = window.rendererInterface();
    switch (renderer ? renderer->graphicsApi() : QSGRendererInterface::Unknown) {
    case QSGRendererInterface::Software:
        return "software";
    case QSGRendererInterface::OpenGL:
        return "OpenGL";
    case QSGRendererInterface::Vulkan:
        return "Vulkan";
    default:
        return "other";
    }
}

} // namespace corvane::bench
