#pragma once

#include <QString>

#include <memory>

typedef struct _GstDevice GstDevice;
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace corvane::webrtc {

// What every received audio track plays through: one pipeline for the process,
//   appsrc (one per input) -> audiomixer -> tee -> sink
//                                            tee -> queue -> webrtcechoprobe -> fakesink (one per echo reference)
// made when the first input or echo reference asks for it and gone with the last.
// Main thread only.
class AudioOutput {
public:
    // One source of the mix: an appsrc to push decoded samples into (thread-safe, any
    // thread; keep a reference of your own while pushing). Its caps are `format`.
    class Input {
    public:
        ~Input();
        Input(const Input &) = delete;
        Input &operator=(const Input &) = delete;

        GstElement *source() const { return _source; }

    private:
        friend class AudioOutput;
        Input(std::shared_ptr<AudioOutput> output, GstElement *source, GstPad *mixerPad);

        std::shared_ptr<AudioOutput> _output;
        GstElement *_source;
        GstPad *_mixerPad;
    };

    // What a microphone's echo canceller (webrtcdsp) subtracts: everything played, as
    // a webrtcechoprobe of its own. The canceller reads the probe it names, and reading
    // consumes, so two microphones never share one.
    class EchoReference {
    public:
        ~EchoReference();
        EchoReference(const EchoReference &) = delete;
        EchoReference &operator=(const EchoReference &) = delete;

        // For webrtcdsp's "probe" property.
        const QString &probeName() const { return _probeName; }

    private:
        friend class AudioOutput;
        EchoReference(std::shared_ptr<AudioOutput> output, GstElement *branch, GstPad *teePad, QString probeName);

        std::shared_ptr<AudioOutput> _output;
        GstElement *_branch;
        GstPad *_teePad;
        QString _probeName;
    };

    // The caps inputs deliver and the mix is made in.
    static const char *const format;

    // A new input of the process's output (which starts if it was not running).
    // Throws PlatformError when the output cannot be built.
    static std::unique_ptr<Input> addInput();
    // A new echo reference (the output starts if it was not running, so that the probe
    // exists before a canceller looks for it). Throws PlatformError when it cannot be built.
    static std::unique_ptr<EchoReference> addEchoReference();
    // How many inputs the process's output mixes now; 0 when it is not running. For
    // diagnostics and tests.
    static int inputCount();
    // The running output's pipeline, null when none runs; its tee named "split" carries
    // the mix as it is played. For diagnostics and tests.
    static GstElement *pipeline();
    // The speaker to play on from now on (a running output moves over at once); none:
    // the system's default. One that does not open falls back to the default.
    static void setSinkDevice(std::shared_ptr<GstDevice> device);
    // The chosen speaker, or null. For diagnostics and tests.
    static GstDevice *sinkDevice();

    ~AudioOutput();
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;

private:
    AudioOutput() = default;
    static std::shared_ptr<AudioOutput> acquire();
    void build();
    void replaceSink();

    GstElement *_pipeline = nullptr;
    GstElement *_mixer = nullptr;
    GstElement *_tee = nullptr;
};

} // namespace corvane::webrtc
