#include "chats_live_relay.h"

namespace velmorix::test {

ChatsLiveRelay::ChatsLiveRelay(FakeChatsBackend &chats, FakeSocketHub &hub)
    : m_chats(chats)
    , m_hub(hub) {
    m_chats.onAccountEvent = [this](const QString &userId, const QString &workspaceId,
                                    const Json &event) {
        const Frame frame{userId, workspaceId, event};
        if (m_withholding)
            m_withheld.append(frame);
        else
            send(frame);
    };
}

ChatsLiveRelay::~ChatsLiveRelay() {
    m_chats.onAccountEvent = nullptr;
}

void ChatsLiveRelay::release() {
    const QList<Frame> frames = std::exchange(m_withheld, {});
    for (const Frame &frame : frames)
        send(frame);
}

void ChatsLiveRelay::release(const QList<int> &order) {
    const QList<Frame> frames = std::exchange(m_withheld, {});
    for (int index : order)
        if (index >= 0 && index < frames.size())
            send(frames.at(index));
}

void ChatsLiveRelay::send(const Frame &frame) {
    for (int i = 0; i <= repeats; ++i)
        m_hub.publishToAccount(frame.userId, frame.workspaceId, frame.event);
}

} // namespace velmorix::test
