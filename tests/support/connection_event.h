#pragma once

#include "services/mediasoup_service.h"

namespace corvane::test {

// A report of the conference's connection, as the service hands it to the meeting.
inline ConnectionEvent connectionEvent(ConnectionEvent::State state, QString error = {}, bool roomGone = false)
{
    ConnectionEvent event;
    event.state = state;
    event.error = std::move(error);
    event.roomGone = roomGone;
    return event;
}

} // namespace corvane::test
