/*
 * Hands samples to callbacks held in a list that is replaced, never edited in place, under one
 * mutex. Subscriptions point weakly at that shared state, so they may outlive the fanout. A
 * delivery works through the list it found at its start; later additions and removals count from
 * the next one.
 */
#include "platform/webrtc/media_sample.h"

#include <algorithm>
#include <utility>

namespace corvane::webrtc {

SampleFanout::Subscription::Subscription(Subscription &&other) noexcept
    : _shared(std::move(other._shared)), _id(std::exchange(other._id, 0))
{
    other._shared.reset();
}

SampleFanout::Subscription &SampleFanout::Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        // Ends the subscription held so far; overwriting the fields alone would leave its callback
        // registered with no handle to remove it.
        reset();
        _shared = std::move(other._shared);
        other._shared.reset();
        _id = std::exchange(other._id, 0);
    }
    return *this;
}

SampleFanout::Subscription::~Subscription()
{
    reset();
}

void SampleFanout::Subscription::reset()
{
    if (const auto shared = _shared.lock())
        shared->remove(_id);
    _shared.reset();
    _id = 0;
}

void SampleFanout::Shared::remove(std::uint64_t id)
{
    std::lock_guard lock(mutex);
    auto next = std::make_shared<std::vector<Entry>>(*entries);
    // Ids are not reused, so one from before clear() matches nothing here, not a later subscriber.
    std::erase_if(*next, [id](const Entry &entry) { return entry.id == id; });
    entries = std::move(next);
}

SampleFanout::SampleFanout() : _shared(std::make_shared<Shared>()) {}

SampleFanout::Subscription SampleFanout::subscribe(Callback callback)
{
    std::lock_guard lock(_shared->mutex);
    const std::uint64_t id = _shared->nextId++;
    auto next = std::make_shared<std::vector<Entry>>(*_shared->entries);
    next->push_back(Entry{id, std::make_shared<const Callback>(std::move(callback))});
    _shared->entries = std::move(next);
    return Subscription(_shared, id);
}

bool SampleFanout::hasSubscribers() const
{
    std::lock_guard lock(_shared->mutex);
    return !_shared->entries->empty();
}

void SampleFanout::clear()
{
    std::lock_guard lock(_shared->mutex);
    _shared->entries = std::make_shared<std::vector<Entry>>();
}

void SampleFanout::deliver(const MediaSample &sample) const
{
    std::shared_ptr<const std::vector<Entry>> entries;
    {
        std::lock_guard lock(_shared->mutex);
        // The copied pointer keeps the callbacks alive through the loop, and a callback may itself
        // subscribe or reset without deadlock.
        entries = _shared->entries;
    }
    for (const Entry &entry : *entries)
        (*entry.callback)(sample);
}

} // namespace corvane::webrtc
