#pragma once

#include "platform/webrtc/media_stream.h"

#include <QJsonObject>
#include <QString>

namespace corvane::sfu {

// A received track of one remote producer.
class Consumer {
public:
    virtual ~Consumer() = default;

    virtual QString id() const = 0;
    virtual QString producerId() const = 0;
    virtual QString kind() const = 0;
    virtual QJsonObject appData() const = 0;
    virtual QJsonObject rtpParameters() const = 0;
    virtual webrtc::TrackPtr track() const = 0;
    // The stream the track is delivered in (one per consumer).
    virtual webrtc::StreamPtr stream() const = 0;
    virtual bool closed() const = 0;
    virtual void close() = 0;
};

} // namespace corvane::sfu
