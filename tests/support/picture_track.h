#pragma once

#include "platform/webrtc/media_sample.h"
#include "platform/webrtc/media_stream.h"

#include <memory>

namespace corvane::test {

// A video track without a pipeline: a renderer shows it, and the test hands over the
// pictures, through `samples` or straight to the renderer's sink.
class PictureTrack : public webrtc::MediaStreamTrack {
public:
    QString id() const override { return QStringLiteral("pictures"); }
    QString kind() const override { return QStringLiteral("video"); }
    bool enabled() const override { return true; }
    void setEnabled(bool) override {}
    QJsonObject settings() const override { return {}; }
    QCoro::Task<> stop() override { co_return; }
    bool isStopped() const override { return false; }
    std::shared_ptr<webrtc::SampleFanout> previewSamples() const override { return samples; }

    const std::shared_ptr<webrtc::SampleFanout> samples = std::make_shared<webrtc::SampleFanout>();
};

} // namespace corvane::test
