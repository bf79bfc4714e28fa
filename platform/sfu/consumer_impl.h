#pragma once

#include "platform/sfu/consumer.h"

#include <functional>

namespace corvane::sfu {

// A consumer of a RecvTransport: one receive section of its peer connection.
class TransportConsumer final : public Consumer {
public:
    struct Init {
        QString id;
        QString producerId;
        QString kind;
        QJsonObject appData;
        QJsonObject rtpParameters;
        webrtc::TrackPtr track;
        webrtc::StreamPtr stream;
        // Tells the transport, once, that its section is no longer wanted.
        std::function<void()> onClose;
    };
    explicit TransportConsumer(Init init);

    QString id() const override { return _init.id; }
    QString producerId() const override { return _init.producerId; }
    QString kind() const override { return _init.kind; }
    QJsonObject appData() const override { return _init.appData; }
    QJsonObject rtpParameters() const override { return _init.rtpParameters; }
    webrtc::TrackPtr track() const override { return _init.track; }
    webrtc::StreamPtr stream() const override { return _init.stream; }
    bool closed() const override { return _closed; }
    // Ends the track; the transport drops what still arrives for it.
    void close() override;

    // The transport closed, taking every receiver down with it.
    void transportClosed();

private:
    Init _init;
    bool _closed = false;
};

} // namespace corvane::sfu
