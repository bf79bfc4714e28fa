#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

// A result that completes once: the first value or failure wins, every later attempt
// is ignored (a late answer, a second error report, a time-out after success). Copies
// share the one result. The awaiting coroutine resumes from the event loop, never
// inside whatever completed the result, so a completing handler can finish first.
template<class T>
class OnceResult {
public:
    bool complete(T value)
    {
        if (_state->done)
            return false;
        _state->value = std::move(value);
        _finish();
        return true;
    }

    bool fail(std::exception_ptr error)
    {
        if (_state->done)
            return false;
        _state->error = std::move(error);
        _finish();
        return true;
    }

    template<class Exception>
    bool fail(Exception error)
    {
        return fail(std::make_exception_ptr(std::move(error)));
    }

    bool isCompleted() const { return _state->done; }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
            T await_resume()
            {
                if (state->error)
                    std::rethrow_exception(state->error);
                return *state->value;
            }
        };
        return Awaiter{_state};
    }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    void _finish()
    {
        _state->done = true;
        for (const std::coroutine_handle<> waiter : std::exchange(_state->waiters, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace corvane
