#pragma once

// What the processes of the whiteboard latency benchmark share (whiteboard_latency.cpp
// tells how it runs): the pace of Ada's hand, the limits of the steps both take, the
// clock their records are stamped on, and each role's entry point.

#include <QSize>
#include <QString>

#include <chrono>

namespace corvane::bench::whiteboard_latency {

constexpr int roomLimitMs = 30000;
constexpr int joinLimitMs = 60000;
constexpr int openLimitMs = 30000;
constexpr int settleMs = 1000;
// After the last point: what has not reached Bea's screen by then is reported missing.
constexpr int drainLimitMs = 5000;
// A pointer reporting at about 120 Hz.
constexpr int pointIntervalMs = 8;
constexpr int strokeMs = 1000;
constexpr int penUpMs = 200;
constexpr QSize windowSize(1280, 820);

// On the clock every process of the machine shares.
inline qint64 now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double milliseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

// The leading process, which starts the other two (whiteboard_latency_lead.cpp).
int lead(int seconds, bool camerasOff);
// Ada, who draws (whiteboard_latency_drawing.cpp).
int drawAsAda(int seconds, bool camerasOff);
// Bea, who receives (whiteboard_latency_receiving.cpp).
int watchAsBea(const QString &roomId, bool camerasOff);

} // namespace corvane::bench::whiteboard_latency
