/*
 * Forwards calls to the inner parts of an app state, so that a test can start one step alone, such
 * as a cache attachment, or read how many have run. It holds a reference and nothing of its own:
 * build it after the state it is to watch, and build another one when the fixture's state is
 * replaced.
 */
#pragma once

#include "velmorix_app_state.h"

namespace velmorix {

// Reaches the root's private steps for tests that drive one of them alone.
class VelmorixAppStateProbe {
public:
    explicit VelmorixAppStateProbe(VelmorixAppState &state)
        : m_state(state) {}

    void scheduleCacheAttach() { m_state.storage().scheduleCacheAttach(); }
    [[nodiscard]] bool attachRunning() const { return m_state.storage().attachRunning(); }
    [[nodiscard]] int attachRuns() const { return m_state.storage().attachRuns(); }
    [[nodiscard]] const QString &storageNotice() const { return m_state.storage().storageNotice(); }
    void announceWorkspaceGone(std::optional<QString> reason) {
        m_state.follower().announceWorkspaceGone(std::move(reason));
    }
    [[nodiscard]] std::vector<std::pair<QString, QString>> ownWorkspaces() const {
        return m_state.services().ownWorkspaces();
    }
    QCoro::Task<void> adoptJoinedWorkspace(QString workspaceId) {
        return m_state.follower().adoptJoinedWorkspace(std::move(workspaceId));
    }
    [[nodiscard]] SharedResult<void> enterWorkspace() {
        return m_state.follower().enterWorkspace();
    }
    [[nodiscard]] bool entering() const { return m_state.follower().entering(); }

private:
    VelmorixAppState &m_state;
};

} // namespace velmorix
