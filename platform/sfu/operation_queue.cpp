/*
 * Queues operations in shared state and lets one detached coroutine work through them. `push`
 * starts that coroutine only when none is running; otherwise the running one picks up the new
 * entry. The coroutine holds its own reference to the state, so it outlives the queue.
 */
#include "platform/sfu/operation_queue.h"

#include "platform/async/errors.h"
#include "platform/sfu/log.h"

namespace corvane::sfu {

OperationQueue::OperationQueue() = default;

OperationQueue::~OperationQueue()
{
    clear();
}

void OperationQueue::push(QString name, Operation operation)
{
    _state->waiting.push_back({std::move(name), std::move(operation)});
    if (!_state->running) {
        // Detached: the coroutine frame goes away by itself when it finishes.
        QCoro::Task<> draining = drain(_state);
    }
}

void OperationQueue::clear()
{
    _state->waiting.clear();
}

QCoro::Task<> OperationQueue::drain(std::shared_ptr<State> state)
{
    state->running = true;
    while (!state->waiting.empty()) {
        // Moved into the coroutine frame, because the operation's captures must live until its
        // task finishes.
        Entry entry = std::move(state->waiting.front());
        state->waiting.pop_front();
        try {
            QCoro::Task<> running = entry.operation();
            co_await std::move(running);
        } catch (const std::exception &error) {
            qCWarning(lcSfu).noquote() << entry.name << "failed:" << displayTextOf(error);
        } catch (...) {
            qCWarning(lcSfu).noquote() << entry.name << "failed";
        }
    }
    state->running = false;
}

} // namespace corvane::sfu
