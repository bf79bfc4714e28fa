#pragma once

#include "platform/webrtc/media_stream.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace corvane::webrtc {
class RtpSender;
}

namespace corvane::sfu {

// A published track. Lives until it or its transport closes.
class Producer {
public:
    virtual ~Producer() = default;

    virtual QString id() const = 0;
    virtual QString kind() const = 0;
    virtual QString source() const = 0;
    virtual QJsonObject appData() const = 0;
    virtual QJsonObject rtpParameters() const = 0;
    virtual webrtc::TrackPtr track() const = 0;
    // Switches what the sender transmits, without renegotiation; null sends nothing
    // visible (black pictures / silence) while the sender keeps running.
    virtual QCoro::Task<> replaceTrack(webrtc::TrackPtr track) = 0;
    virtual bool closed() const = 0;
    // Stops the track too when the producer was made with stopTracks.
    virtual void close() = 0;
};

} // namespace corvane::sfu
