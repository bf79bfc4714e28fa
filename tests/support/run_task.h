#pragma once

#include "platform/async/errors.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <variant>

namespace corvane::test {

// What an awaited task ended with: its value, or the display text of its failure.
template<class T>
struct Outcome {
    std::optional<T> value;
    QString failure;
    bool timedOut = false;
};

// Runs a task inside an event loop with a hard time limit. Failures are caught inside
// the coroutine, because QCoro's own waitFor never returns when the task throws.
template<class T>
Outcome<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    Outcome<T> outcome;
    QEventLoop loop;
    bool done = false;
    auto body = [&]() -> QCoro::Task<> {
        try {
            outcome.value = co_await std::move(task);
        } catch (const Error &error) {
            outcome.failure = error.displayText();
        } catch (const std::exception &error) {
            outcome.failure = QString::fromUtf8(error.what());
        }
        done = true;
        loop.quit();
    };
    QTimer::singleShot(limit, &loop, [&] {
        outcome.timedOut = true;
        loop.quit();
    });
    auto running = body();
    if (!done)
        loop.exec();
    return outcome;
}

// A task without a value: the outcome's value is true once it has finished.
inline Outcome<bool> runTask(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto finished = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    return runTask(finished(std::move(task)), limit);
}

} // namespace corvane::test
