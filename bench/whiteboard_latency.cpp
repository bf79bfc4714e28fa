// How long a whiteboard stroke takes from one participant's hand to another's screen.
// Two participants, Ada and Bea, meet in one room of the signal server with the
// whiteboard open, each as the application in a process of its own with one window;
// Ada draws as a hand does (a point every 8 ms for about a second, the pen up for a
// moment, the next stroke), through the meeting screen's own stroke operations, so that
// the timing of what is sent (the first point at once, partial messages at most every
// 48 ms, the final one at once) is the app's. For every point Ada adds it measures when
// Bea's board first holds a stroke with that point (as one being drawn or as finished),
// and when Bea's window then swaps a frame drawn from that board; for every finished
// stroke, when Bea's board holds it finished. Prints the median, p90, p99 and maximum of
// each, and what explains them: how regularly Ada's pointer got its turn, and for each
// process the frames its window swapped, how long its scene synchronisation (the
// board's paint included) held its UI thread, and the CPU it used.
//
//   corvane-whiteboard-latency-bench [--seconds S] [--cameras-off]
//
// Separate processes, because real clients share neither an event loop nor a render
// loop: in one process Ada's pointer would wait behind Bea's receiving and painting, and
// both windows behind one render loop, which no two people's machines do. What they
// still share here is the machine (its cores and the one display). This invocation
// leads: it starts the executable again as `--role ada` and `--role bea`, gives them the
// word to start and to finish on their standard input, and reads from their standard
// output what each measured, as lines of records stamped on std::chrono::steady_clock,
// which on Linux is CLOCK_MONOTONIC, one clock for the whole machine, so that the times
// of the two processes compare. The participants' diagnostics go to standard error,
// each line marked with whose it is.
//
// Both send and receive the test camera unless --cameras-off turns the cameras off
// first, which leaves the whiteboard's own way without the video's load. Needs
// CORVANE_FAKE_MEDIA=1, CORVANE_SIGNAL_ORIGIN naming a running signal server, and a
// display 2560 pixels wide, where the two 1280x820 windows stand side by side without
// covering each other (bench/whiteboard_latency.sh provides all three). Prints one line
// per figure on standard output.
//
// The roles live in files of their own: whiteboard_latency_lead.cpp leads,
// whiteboard_latency_drawing.cpp is Ada, whiteboard_latency_receiving.cpp Bea (both on
// whiteboard_latency_participant.h), and whiteboard_latency_report.h reads the records
// and makes the figures.

#include "whiteboard_latency.h"

#include "app/graphics_backend.h"
#include "platform/async/console.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench::whiteboard_latency;

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("seconds"), QStringLiteral("measured time"), QStringLiteral("s"), QStringLiteral("15")});
    options.addOption({QStringLiteral("cameras-off"), QStringLiteral("both turn their cameras off before drawing")});
    options.addOption({QStringLiteral("role"),
                       QStringLiteral("run as one participant, started by the leading process: ada or bea"),
                       QStringLiteral("name")});
    options.addOption({QStringLiteral("room"), QStringLiteral("the room Bea joins"), QStringLiteral("id")});
    options.process(application);
    const int seconds = std::max(1, options.value(QStringLiteral("seconds")).toInt());
    const bool camerasOff = options.isSet(QStringLiteral("cameras-off"));
    const QString role = options.value(QStringLiteral("role"));
    // Standard output carries the figures, and a participant's records.
    setConsoleStream(stderr);

    if (role.isEmpty())
        return lead(seconds, camerasOff);
    // As the application itself starts: the backend that suits this machine.
    chooseGraphicsBackend();
    if (role == QLatin1String("ada"))
        return drawAsAda(seconds, camerasOff);
    if (role == QLatin1String("bea") && options.isSet(QStringLiteral("room")))
        return watchAsBea(options.value(QStringLiteral("room")), camerasOff);
    std::fprintf(stderr, "--role is ada, or bea with --room\n");
    return 2;
}
