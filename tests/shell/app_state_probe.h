#pragma once

#include "velmorix_app_state.h"

namespace velmorix {

// Reaches the root's private steps for tests that drive one of them alone.
class VelmorixAppStateProbe {
public:
    explicit VelmorixAppStateProbe(VelmorixAppState &state)
        : m_state(state) {}

    void scheduleCacheAttach() { m_state.scheduleCacheAttach(); }
    [[nodiscard]] bool attachRunning() const { return m_state.m_cacheAttach.has_value(); }
    [[nodiscard]] int attachRuns() const { return m_state.m_cacheAttachRuns; }
    [[nodiscard]] const QString &storageNotice() const { return m_state.m_storageNotice; }
    void announceWorkspaceGone(std::optional<QString> reason) {
        m_state.announceWorkspaceGone(std::move(reason));
    }
    [[nodiscard]] std::vector<std::pair<QString, QString>> ownWorkspaces() const {
        return m_state.ownWorkspaces();
    }
    QCoro::Task<void> adoptJoinedWorkspace(QString workspaceId) {
        return m_state.adoptJoinedWorkspace(std::move(workspaceId));
    }
    [[nodiscard]] SharedResult<void> enterWorkspace() { return m_state.enterWorkspace(); }
    [[nodiscard]] bool entering() const {
        return m_state.m_workspaceEntry && !m_state.m_workspaceEntry->isFinished();
    }

private:
    VelmorixAppState &m_state;
};

} // namespace velmorix
