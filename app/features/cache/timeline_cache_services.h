#pragma once

#include <memory>

namespace velmorix {

class TimelineCache;
class InviteLinkCache;
class OutboxCache;
class MessageOutboxRuntime;
class DurableAttachmentQueue;

// The current account's services that the screens reach through the
// timeline-cache scope. Each is null before sign-in, without a cache database
// and after sign-out.
struct TimelineCacheServices {
    std::shared_ptr<TimelineCache> timelineCache;
    std::shared_ptr<InviteLinkCache> inviteLinks;
    std::shared_ptr<OutboxCache> outbox;
    std::shared_ptr<MessageOutboxRuntime> outboxRuntime;
    std::shared_ptr<DurableAttachmentQueue> durableAttachments;

    // Whether the scope's dependents must rebuild when `next` replaces this:
    // a different object (by identity) in any service but the attachment
    // queue, which is not compared.
    [[nodiscard]] bool dependentsRebuildFor(const TimelineCacheServices &next) const {
        return timelineCache != next.timelineCache || inviteLinks != next.inviteLinks ||
               outbox != next.outbox || outboxRuntime != next.outboxRuntime;
    }
};

} // namespace velmorix
