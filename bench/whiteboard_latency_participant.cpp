/*
 * Gives a participant's process its command input, its running application and a record of its
 * window's frames. Bytes on standard input become lines in Orders, which waits for them in a
 * nested event loop, so the window keeps working between orders. User starts the application and
 * takes it step by step to an open whiteboard, giving up at the first step that misses its time
 * limit. FrameLog needs the window User::show made; its callbacks fill a shared state as frames
 * are synchronised and swapped, and reportWindow turns a span of that into records on standard
 * output.
 */
#include "whiteboard_latency_participant.h"

#include "bench_support.h"
#include "whiteboard_latency.h"

#include <QDir>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace corvane::bench::whiteboard_latency {

namespace {

// Searches depth first and passes over a hidden item of the same name, so a visible one further on
// is still found.
QQuickItem *visibleItemNamed(QQuickItem *item, const QString &objectName)
{
    if (item->objectName() == objectName && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = visibleItemNamed(child, objectName))
            return found;
    }
    return nullptr;
}

} // namespace

Orders::Orders()
{
    QObject::connect(&_notifier, &QSocketNotifier::activated, &_notifier, [this] { _read(); });
}

std::optional<QByteArray> Orders::expect(const QByteArray &word)
{
    // The order is used up even when it is not `word`; a caller cannot ask for it again under
    // another word.
    const std::optional<QByteArray> order = _next();
    if (order && *order == word)
        return QByteArray();
    // The space keeps a longer word from matching: for "drain", the line "drain l7" gives "l7",
    // while "drained l7" gives nothing. A bare "drain" gives an empty value, which still counts as
    // received.
    if (order && order->startsWith(word + ' '))
        return order->mid(word.size() + 1);
    return std::nullopt;
}

void Orders::waitForTheEnd()
{
    while (_next()) {
    }
}

std::optional<QByteArray> Orders::_next()
{
    QEventLoop loop;
    QObject::connect(&_notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    // One activation may bring only part of a line, so the loop goes back to waiting until a whole
    // line is there or the input has ended.
    while (_lines.isEmpty() && !_ended)
        loop.exec();
    // Lines that came before the end are still handed out first; only then does the end show as no
    // order.
    if (_lines.isEmpty())
        return std::nullopt;
    return _lines.takeFirst();
}

void Orders::_read()
{
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Zero is the end of the input and a negative result an error; both end the orders. The
    // notifier must go off, since an ended input stays readable and would activate it again and
    // again.
    if (got <= 0) {
        _ended = true;
        _notifier.setEnabled(false);
        return;
    }
    _pending.append(buffer, got);
    // A read can hold several lines or stop inside one: "start\ndra" gives the order "start" and
    // leaves "dra" for the next read to complete.
    for (qsizetype end = _pending.indexOf('\n'); end >= 0; end = _pending.indexOf('\n')) {
        _lines.append(_pending.left(end));
        _pending.remove(0, end + 1);
    }
}

void say(const char *line)
{
    std::printf("%s\n", line);
    // Standard output to a pipe is buffered in blocks, so without the flush the leader could wait
    // for a record still held here. It also sends whatever was printed before.
    std::fflush(stdout);
}

bool User::show(QPoint position)
{
    settings = std::make_unique<QSettings>(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    root = std::make_unique<CompositionRoot>(*settings, QStringLiteral(":/assets/translations"),
                                             QUrl::fromLocalFile(QDir::currentPath() + QLatin1Char('/')),
                                             QLocale(QStringLiteral("en_US")));
    engine = std::make_unique<QQmlApplicationEngine>();
    root->provideTo(*engine);
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Main.qml")));
    // A failed load leaves no root objects and value(0) gives null, so the one check below covers
    // that and a root that is not a window.
    window = qobject_cast<QQuickWindow *>(engine->rootObjects().value(0));
    if (!window) {
        std::fprintf(stderr, "the application window could not be made\n");
        return false;
    }
    window->resize(windowSize);
    window->setPosition(position);
    window->show();
    return true;
}

QQuickItem *User::meetAtTheBoard(const QString &roomId, const QString &name, bool camerasOff, bool opensBoard)
{
    root->myApp.openMeeting(roomId, name, root->services.create());
    // The meeting's state may not exist right after openMeeting, so each pass looks for it until
    // it is found. Two participants means this one and the other.
    const bool met = bench::runUntil(
        [&] {
            if (!meeting)
                meeting = window->findChild<MeetingScreenState *>();
            return meeting && meeting->participants()->count() == 2;
        },
        joinLimitMs);
    if (!met) {
        std::fprintf(stderr, "%s did not meet the other participant in room %s\n", qPrintable(name), qPrintable(roomId));
        return nullptr;
    }
    if (camerasOff) {
        meeting->_toggleVideoSelf();
        const bool off = bench::runUntil(
            [&] { return meeting && !meeting->participants()->entries().first()->videoEnabled(); }, openLimitMs);
        if (!off) {
            std::fprintf(stderr, "%s's camera did not turn off\n", qPrintable(name));
            return nullptr;
        }
    }
    if (opensBoard)
        meeting->_toggleWhiteboard();
    QPointer<QQuickItem> surface;
    const bool opened = bench::runUntil(
        [&] {
            if (!meeting || meeting->stage() != MeetingStage::Whiteboard)
                return false;
            surface = visibleItemNamed(window->contentItem(), QStringLiteral("whiteboardSurface"));
            // The item can exist before layout has given it a size; a surface without an area does
            // not count as open.
            return surface && !surface->size().isEmpty();
        },
        openLimitMs);
    if (!opened) {
        std::fprintf(stderr, "the whiteboard did not open on %s's screen\n", qPrintable(name));
        return nullptr;
    }
    bench::runFor(settleMs);
    // Either object can be destroyed while the board settles; the QPointers are null then, so both
    // are checked again before the surface is given out.
    if (!meeting || !surface) {
        std::fprintf(stderr, "the meeting or the whiteboard went away from %s's screen\n", qPrintable(name));
        return nullptr;
    }
    return surface;
}

void User::close()
{
    // The engine deletes the window with it, so `window` must not be used after this.
    engine.reset();
    root.reset();
}

FrameLog::FrameLog(QQuickWindow &window)
{
    // The state goes with the connections, which the render thread may still be
    // using when this object goes. Direct: a threaded render loop synchronises and
    // swaps on its own thread, while the UI thread waits during synchronisation.
    auto state = _state;
    QObject::connect(
        &window, &QQuickWindow::beforeSynchronizing, &window,
        [state] {
            state->syncStart = now();
            // Counted at the start, so a change made on the UI thread after reading a count of 7
            // can appear in synchronisation 8 at the earliest.
            ++state->syncs;
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::afterSynchronizing, &window,
        [state] {
            const qint64 held = now() - state->syncStart;
            const std::lock_guard lock(state->mutex);
            state->syncsHeld.push_back({state->syncStart, held});
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [state] {
            const qint64 swapped = now();
            const std::lock_guard lock(state->mutex);
            // A frame is synchronised, rendered and swapped before the next one is synchronised,
            // so the current count names the synchronisation this swap shows.
            state->swaps.push_back({state->syncs.load(), swapped});
            state->onRenderThread = QThread::currentThread() != QCoreApplication::instance()->thread();
        },
        Qt::DirectConnection);
}

qint64 FrameLog::swappedAfter(quint64 syncsBefore) const
{
    const std::lock_guard lock(_state->mutex);
    // Swaps are stored in order, so the first match is the earliest. With `syncsBefore` 7, a swap
    // made from synchronisation 7 is passed over and one from 8 or later is taken.
    const auto swap = std::find_if(_state->swaps.begin(), _state->swaps.end(),
                                   [syncsBefore](const Swap &each) { return each.sync > syncsBefore; });
    return swap == _state->swaps.end() ? -1 : swap->at;
}

std::vector<double> FrameLog::synchronisationsMs(qint64 from, qint64 to) const
{
    const std::lock_guard lock(_state->mutex);
    std::vector<double> held;
    for (const Sync &sync : _state->syncsHeld) {
        if (sync.begun >= from && sync.begun <= to)
            held.push_back(milliseconds(sync.held));
    }
    return held;
}

double FrameLog::framesPerSecond(qint64 from, qint64 to) const
{
    const std::lock_guard lock(_state->mutex);
    const auto swapped = std::count_if(_state->swaps.begin(), _state->swaps.end(),
                                       [from, to](const Swap &swap) { return swap.at >= from && swap.at <= to; });
    // 300 swaps in 5000 ms give 300 / 5.0 = 60 frames per second. `to` must be later than `from`,
    // or the division has no meaningful result.
    return double(swapped) / (milliseconds(to - from) / 1000.0);
}

bool FrameLog::rendersOnItsOwnThread() const
{
    const std::lock_guard lock(_state->mutex);
    return _state->onRenderThread;
}

void reportWindow(const QQuickWindow &window, const FrameLog &frames, qint64 from, double cpuBefore)
{
    const qint64 to = now();
    const double seconds = milliseconds(to - from) / 1000.0;
    // Report::take splits at single spaces and wants exactly six fields here, so no value may
    // contain a space. CPU is a share of one core: 1.5 CPU seconds over 5 s print as 30.0, and
    // several busy threads can exceed 100.
    std::printf("window %s %s %.3f %.2f %.1f\n", bench::graphicsApiName(window),
                frames.rendersOnItsOwnThread() ? "threaded" : "ui", seconds, frames.framesPerSecond(from, to),
                (bench::cpuSeconds() - cpuBefore) / seconds * 100.0);
    for (const double held : frames.synchronisationsMs(from, to))
        std::printf("sync %.3f\n", held);
}

} // namespace corvane::bench::whiteboard_latency
