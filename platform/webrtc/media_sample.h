#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _GstSample GstSample;

namespace corvane::webrtc {

// One buffer of a track as it leaves the track's pipeline, with its caps.
struct MediaSample {
    GstSample *sample = nullptr; // borrowed for the call; gst_sample_ref it to keep it
    int rotation = 0;            // clockwise degrees a picture wants when shown (image-orientation tag)
};

// Hands every sample of one branch of a track's pipeline to whoever subscribed.
// Subscribers are called on that pipeline's streaming thread: they must not block,
// must not set pipeline states and must not touch QObjects (post to the main thread).
// Thread-safe.
class SampleFanout {
    struct Shared;

public:
    using Callback = std::function<void(const MediaSample &)>;

    // Unsubscribes when destroyed or reset. A delivery already under way on the
    // streaming thread may still make one call after that, so a callback keeps what it
    // uses alive by owning it (a shared_ptr capture), never through a raw pointer.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription &&other) noexcept;
        Subscription &operator=(Subscription &&other) noexcept;
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        ~Subscription();

        void reset();
        explicit operator bool() const { return !_shared.expired(); }

    private:
        friend class SampleFanout;
        Subscription(std::weak_ptr<Shared> shared, std::uint64_t id) : _shared(std::move(shared)), _id(id) {}
        std::weak_ptr<Shared> _shared;
        std::uint64_t _id = 0;
    };

    SampleFanout();

    [[nodiscard]] Subscription subscribe(Callback callback);
    bool hasSubscribers() const;
    // Lets go of every subscriber's callback (and what it owns): the track has ended
    // for good. Their Subscriptions may still be reset; that does nothing then.
    void clear();

    // For the pipeline that owns this fanout.
    void deliver(const MediaSample &sample) const;

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<const Callback> callback;
    };
    struct Shared {
        mutable std::mutex mutex;
        std::uint64_t nextId = 1;
        // Copy-on-write, so that delivery runs the callbacks without holding the lock.
        std::shared_ptr<const std::vector<Entry>> entries = std::make_shared<std::vector<Entry>>();
        void remove(std::uint64_t id);
    };
    std::shared_ptr<Shared> _shared;
};

} // namespace corvane::webrtc
