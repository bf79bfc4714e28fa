#pragma once

#include "platform/webrtc/media_sample.h"
#include "platform/webrtc/peer_connection.h"

#include <QTimer>

#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstWebRTCRTPTransceiver GstWebRTCRTPTransceiver;

namespace corvane::webrtc {

// One sender inside a PeerConnection's pipeline:
//   appsrc (fed by the track's send samples) -> convert/scale to the fixed send format
//     -> encoder -> payloader (pt, ssrc) -> capsfilter -> webrtcbin sink_%u (sendonly)
// Without a sendable track it feeds itself a black picture about once a second
// (video) or silence (audio), so the encoder, the RTP stream and its SSRC never stop.
// A track that comes already encoded in the sender's codec (sendEncoding) goes
// straight to the payloader; such a sender then takes only tracks encoded alike, and
// sends nothing without one.
class RtpSenderChain final : public RtpSender {
    Q_OBJECT

public:
    // Builds and links the chain; throws PlatformError for parameters it cannot
    // encode. Lives on the main thread.
    RtpSenderChain(GstElement *pipeline, GstElement *webrtcbin, RtpSendParameters parameters, TrackPtr track,
                   QObject *parent);
    ~RtpSenderChain() override;

    QString kind() const override { return _parameters.kind; }
    QString mid() const override;
    TrackPtr track() const override { return _track; }
    void replaceTrack(TrackPtr track) override;

    quint32 ssrc() const { return _parameters.ssrc; }
    // Whether webrtcbin has seen the stream's caps (which come with the first buffer).
    bool hasMediaArrived() const { return _mediaArrived; }
    // Pictures (video) or packets of sound handed to the payloader so far: what the
    // receivers can decode at most. Any thread.
    quint64 framesSent() const;
    // Stops feeding the pipeline; the pipeline itself is the connection's to stop.
    void stop();

    struct Feed;

signals:
    void mediaArrived();

private:
    void build(GstElement *pipeline, GstElement *webrtcbin);
    void feedFiller();

    RtpSendParameters _parameters;
    TrackPtr _track;
    const QString _inputEncoding; // of the track it was built for; empty: raw
    std::shared_ptr<Feed> _feed;
    SampleFanout::Subscription _subscription;
    QTimer _filler;
    GstElement *_encoder = nullptr; // owned by the pipeline
    GstWebRTCRTPTransceiver *_transceiver = nullptr;
    bool _mediaArrived = false;
};

} // namespace corvane::webrtc
