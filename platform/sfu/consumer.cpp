/*
 * Ends a consumer either from its own side, which notifies the transport, or from the transport's
 * side, which does not.
 */
#include "platform/sfu/consumer_impl.h"

namespace corvane::sfu {

TransportConsumer::TransportConsumer(Init init) : _init(std::move(init)) {}

void TransportConsumer::close()
{
    if (_closed)
        return;
    _closed = true;
    // The callback is emptied before it runs, and _closed is already set, so a nested close
    // returns at once.
    if (const auto onClose = std::exchange(_init.onClose, nullptr))
        onClose();
}

void TransportConsumer::transportClosed()
{
    _closed = true;
    _init.onClose = nullptr;
}

} // namespace corvane::sfu
