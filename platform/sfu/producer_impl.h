#pragma once

#include "platform/sfu/producer.h"
#include "platform/webrtc/peer_connection.h"

#include <QPointer>

namespace corvane::sfu {

// A producer of a SendTransport, on the RtpSenders of the transport's peer connection
// that send its encodings (one each).
class TransportProducer final : public Producer {
public:
    struct Init {
        QString id;
        QString kind;
        QString source;
        QJsonObject appData;
        QJsonObject rtpParameters;
        webrtc::TrackPtr track;
        QList<QPointer<webrtc::RtpSender>> senders;
        bool stopTracks = true;
    };
    explicit TransportProducer(Init init);

    QString id() const override { return _init.id; }
    QString kind() const override { return _init.kind; }
    QString source() const override { return _init.source; }
    QJsonObject appData() const override { return _init.appData; }
    QJsonObject rtpParameters() const override { return _init.rtpParameters; }
    webrtc::TrackPtr track() const override { return _init.track; }
    QCoro::Task<> replaceTrack(webrtc::TrackPtr track) override;
    bool closed() const override { return _closed; }
    // The sections of its senders.
    QStringList mids() const;
    // Sends nothing more of the track (the sender keeps its section until the
    // transport closes: renegotiation cannot remove it).
    void close() override;

    // The transport closed: its peer connection takes the sender down.
    void transportClosed();

private:
    void sendTrack(const webrtc::TrackPtr &track);

    Init _init;
    bool _closed = false;
};

// Stops a track without waiting; a failure is only logged.
void stopTrackLater(webrtc::TrackPtr track);

} // namespace corvane::sfu
