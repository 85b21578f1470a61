#pragma once

#include "core/json.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_socket_hub.h"

#include <QList>
#include <QString>

namespace velmorix::test {

// Sends every event of the chats fake's account logs, and its live-only
// notices, to that user's sockets in that workspace, as the backend does.
// Tests can hold frames back and let them go later, in another order, or
// send each more than once.
class ChatsLiveRelay final {
public:
    ChatsLiveRelay(FakeChatsBackend &chats, FakeSocketHub &hub);
    ~ChatsLiveRelay();
    ChatsLiveRelay(const ChatsLiveRelay &) = delete;
    ChatsLiveRelay &operator=(const ChatsLiveRelay &) = delete;

    // While on, frames wait instead of going out.
    void setWithholding(bool on) { m_withholding = on; }
    [[nodiscard]] int withheldCount() const { return int(m_withheld.size()); }
    // Sends the waiting frames as they came, or in the order of the given
    // indexes (frames not named are dropped); either way none wait after.
    void release();
    void release(const QList<int> &order);
    void dropWithheld() { m_withheld.clear(); }
    // Every frame goes out this many extra times.
    int repeats = 0;

private:
    struct Frame {
        QString userId;
        QString workspaceId;
        Json event;
    };
    void send(const QString &userId, const QString &workspaceId, const Json &event);

    FakeChatsBackend &m_chats;
    FakeSocketHub &m_hub;
    bool m_withholding = false;
    QList<Frame> m_withheld;
};

} // namespace velmorix::test
