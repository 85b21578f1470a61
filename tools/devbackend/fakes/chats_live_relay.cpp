/*
 * Takes over the chats fake's account event callback and publishes each event through the hub, or
 * queues it while withholding is on, so both the chats and the hub must outlive the relay.
 */
#include "chats_live_relay.h"

namespace velmorix::test {

ChatsLiveRelay::ChatsLiveRelay(FakeChatsBackend &chats, FakeSocketHub &hub)
    : m_chats(chats)
    , m_hub(hub) {
    m_chats.onAccountEvent = [this](const QString &userId, const QString &workspaceId,
                                    const Json &event) {
        // Only a withheld frame needs a copy of the event.
        if (m_withholding)
            m_withheld.append(Frame{userId, workspaceId, event});
        else
            send(userId, workspaceId, event);
    };
}

ChatsLiveRelay::~ChatsLiveRelay() {
    m_chats.onAccountEvent = nullptr;
}

void ChatsLiveRelay::release() {
    // The queue is emptied before sending, so a frame withheld during the sends joins a new queue
    // and not the list being walked.
    const QList<Frame> frames = std::exchange(m_withheld, {});
    for (const Frame &frame : frames)
        send(frame.userId, frame.workspaceId, frame.event);
}

void ChatsLiveRelay::release(const QList<int> &order) {
    const QList<Frame> frames = std::exchange(m_withheld, {});
    // With three frames waiting, the order 2, 0, 5 sends the third, then the first, and skips 5.
    for (int index : order)
        if (index >= 0 && index < frames.size())
            send(frames.at(index).userId, frames.at(index).workspaceId, frames.at(index).event);
}

void ChatsLiveRelay::send(const QString &userId, const QString &workspaceId, const Json &event) {
    for (int i = 0; i <= repeats; ++i)
        m_hub.publishToAccount(userId, workspaceId, event);
}

} // namespace velmorix::test
