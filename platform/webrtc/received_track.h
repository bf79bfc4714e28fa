#pragma once

#include "platform/webrtc/audio_output.h"
#include "platform/webrtc/media_stream.h"

#include <QJsonObject>
#include <QString>

#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace corvane::webrtc {

// The track of one receive m-section of a PeerConnection. Exists before any packet;
// once the section's pad appears, the peer connection hands it over and the track
// decodes it in the connection's pipeline:
//   pad -> depayloader -> decoder -> videoconvert -> appsink (I420)       -> previewSamples()
//   pad -> depayloader -> decoder -> audioconvert/resample -> appsink     -> previewSamples()
//                                                                         -> the process's AudioOutput
// A disabled track delivers nothing (renderers keep their last picture, audio is
// silent). Lives on the main thread.
class ReceivedTrack final : public MediaStreamTrack {
    Q_OBJECT

public:
    ReceivedTrack(QString id, QString kind);
    ~ReceivedTrack() override;

    QString id() const override { return _id; }
    QString kind() const override { return _kind; }
    bool enabled() const override;
    void setEnabled(bool enabled) override;
    // {"width", "height"} of the decoded pictures once known (video).
    QJsonObject settings() const override;
    // Stops decoding and lets go of the decoder, as end() does, without ended().
    QCoro::Task<> stop() override;
    bool isStopped() const override { return _stopped; }
    std::shared_ptr<SampleFanout> previewSamples() const override;

    // For the peer connection (main thread). Builds the decoding chain for `pad`, a
    // blocked src pad of the webrtcbin in `pipeline`, and links it; throws
    // PlatformError when the pad carries a codec without a decoder here.
    void decode(GstElement *pipeline, GstPad *pad);
    bool isDecoding() const { return _chain != nullptr; }
    // The section is over (its consumer closed, or the connection): releases what
    // the track holds (the decoding chain, leaving the pipeline and set to NULL, its
    // audio output input, its subscribers) and emits ended() once. With `keepChain`
    // the elements are left to the pipeline, which is being torn down as a whole.
    void end(bool keepChain);

    // Pictures decoded so far (video) and their size; any thread.
    quint64 framesDecoded() const;
    int width() const;
    int height() const;

    struct Core;

private:
    // Stops for good: false when it already was.
    bool release(bool keepChain);
    void removeChain();
    void forgetChain();

    QString _id;
    QString _kind;
    std::shared_ptr<Core> _core;
    bool _stopped = false;
    // While decoding: the connection's pipeline, the webrtcbin src pad and the bin of
    // the chain, all owned by the pipeline.
    GstElement *_pipeline = nullptr;
    GstPad *_pad = nullptr;
    GstElement *_chain = nullptr;
    std::unique_ptr<AudioOutput::Input> _audio;
};

} // namespace corvane::webrtc
