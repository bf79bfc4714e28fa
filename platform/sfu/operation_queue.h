#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>

namespace corvane::sfu {

// Runs asynchronous operations one at a time, in the order they were pushed. A failing
// operation is logged under its name and the next one starts. Main thread only.
class OperationQueue {
public:
    using Operation = std::function<QCoro::Task<>()>;

    OperationQueue();
    // Drops what has not started; a running operation goes on by itself, so it must
    // not rely on whoever owned the queue.
    ~OperationQueue();
    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    // Starts at once when nothing runs (up to the operation's first wait).
    void push(QString name, Operation operation);
    // Drops the operations that have not started.
    void clear();

private:
    struct Entry {
        QString name;
        Operation operation;
    };
    struct State {
        std::deque<Entry> waiting;
        bool running = false;
    };
    static QCoro::Task<> drain(std::shared_ptr<State> state);

    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace corvane::sfu
