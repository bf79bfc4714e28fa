#pragma once

// The whiteboard latency benchmark's measurement: the records a participant's process
// writes, as the leading process reads them, and the figures made of Ada's and Bea's.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

namespace corvane::bench::whiteboard_latency {

// What one participant's process wrote on its standard output, line by line:
//   room ID                          Ada: the room she opened
//   ready                            in the meeting with the board open and settled
//   added STROKE POINT NS            Ada: when she added the point
//   lifted STROKE NS                 Ada: when she finished the stroke
//   interval MS                      Ada: between two pointer reports within a stroke
//   arrived STROKE POINT NS NS       Bea: when the point reached her board, and was
//                                    painted (-1: not)
//   finished STROKE NS               Bea: when her board held the stroke finished
//   window API LOOP S FPS CPU        the window's graphics API and render loop ("threaded"
//                                    or "ui"), the measured seconds, frames swapped per
//                                    second, percent of one core the process used
//   sync MS                          how long a synchronisation held the UI thread
//   end                              the report is complete
// Times are nanoseconds of steady_clock; STROKE POINT names one point of one stroke.
struct Report {
    struct Stamp {
        // STROKE POINT for a point, STROKE for a stroke.
        QString id;
        qint64 at;
    };
    struct Shown {
        qint64 arrived;
        qint64 painted;
    };

    QString room;
    bool ready = false;
    bool complete = false;
    std::vector<Stamp> added;
    // In the order drawn.
    std::vector<Stamp> lifted;
    std::vector<double> intervalsMs;
    QHash<QString, Shown> arrived;
    QHash<QString, qint64> finished;
    QString graphicsApi;
    bool threadedRenderLoop = false;
    double seconds = 0;
    double framesPerSecond = 0;
    double cpuPercent = 0;
    std::vector<double> syncsMs;

    // Takes one line; false when it is none of the above.
    bool take(const QByteArray &line);
};

// Prints the figures from Ada's and Bea's reports; true when every point Ada added was
// painted on Bea's screen and every stroke finished there.
bool printFigures(const Report &ada, const Report &bea, double loadBefore, double loadAfter);

} // namespace corvane::bench::whiteboard_latency
