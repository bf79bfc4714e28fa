#pragma once

#include <QMetaObject>
#include <QObject>

#include <mutex>

namespace corvane::webrtc {

// The one way GStreamer threads reach a QObject: a queued call into the receiver's
// thread. The receiver closes the channel before it dies, so a streaming thread never
// posts to a dead object; calls still queued when it dies are dropped by Qt.
class MainThreadChannel {
public:
    explicit MainThreadChannel(QObject *receiver) : _receiver(receiver) {}

    template<class Function>
    void post(Function function)
    {
        std::lock_guard lock(_mutex);
        if (_receiver)
            QMetaObject::invokeMethod(_receiver, std::move(function), Qt::QueuedConnection);
    }

    void close()
    {
        std::lock_guard lock(_mutex);
        _receiver = nullptr;
    }

private:
    std::mutex _mutex;
    QObject *_receiver;
};

} // namespace corvane::webrtc
