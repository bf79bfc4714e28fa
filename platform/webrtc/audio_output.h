#pragma once

#include <memory>

typedef struct _GstDevice GstDevice;
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace corvane::webrtc {

// What every received audio track plays through: one pipeline for the process,
//   appsrc (one per input) -> audiomixer -> sink,
// made when the first input asks for it and gone with the last. Main thread only.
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

    // The caps inputs deliver and the mix is made in.
    static const char *const format;

    // A new input of the process's output (which starts if it was not running).
    // Throws PlatformError when the output cannot be built.
    static std::unique_ptr<Input> addInput();
    // How many inputs the process's output mixes now; 0 when it is not running. For
    // diagnostics and tests.
    static int inputCount();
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
    void build();
    void replaceSink();

    GstElement *_pipeline = nullptr;
    GstElement *_mixer = nullptr;
};

} // namespace corvane::webrtc
