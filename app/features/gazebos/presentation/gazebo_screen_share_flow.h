#pragma once

#include "core/screen_share/screen_share_manager.h"
#include "features/gazebos/call/gazebo_call_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// The screen-share start flow of one call screen: permission, the source
// picker and the publish, each step dropped once a newer flow, a
// cancellation or another call overtook it. The dialogs are the screen's:
// the flow asks by a signal and waits for the matching answer.
class GazeboScreenShareFlow final : public QObject {
    Q_OBJECT
public:
    // What the flow reads of its screen, and how it tells the screen that
    // what it shows changed.
    struct Host {
        std::function<GazeboCallController *()> controller;
        std::function<ScreenShareManager *()> manager;
        std::function<bool()> mounted;
        std::function<bool()> ownScreenShare;
        std::function<void()> changed;
    };

    explicit GazeboScreenShareFlow(Host host);
    ~GazeboScreenShareFlow() override;

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool waitingForSettings() const { return m_waitingForSettings; }
    [[nodiscard]] bool captureWarning() const { return m_captureWarning; }

    QCoro::Task<void> choose();
    QCoro::Task<void> cancel();
    QCoro::Task<void> checkAfterSettings();
    QCoro::Task<void> refreshPermission();
    // Answers of the dialogs the flow asked for; a stale flow's answer is
    // taken and dropped.
    void answerPicker(int flow, const QString &sourceId);
    void answerPermissionDialog(int flow, const QString &choice);
    // The call moved on (another selection or gazebo): a running flow ends.
    void cancelIfStale();
    // The screen goes away: waiting steps resume, find it gone and stop.
    void dropQuestions();

Q_SIGNALS:
    void pickerRequested(int flow);
    void permissionDialogRequested(int flow);

private:
    [[nodiscard]] GazeboCallPhase phase() const;
    [[nodiscard]] bool owns(int flow) const;
    [[nodiscard]] bool usesAppSourcePicker() const;
    [[nodiscard]] bool requiresPermission() const;

    static QCoro::Task<void> runChoose(QPointer<GazeboScreenShareFlow> self);
    static QCoro::Task<void> runSteps(QPointer<GazeboScreenShareFlow> self, int flow);
    static QCoro::Task<void> showPicker(QPointer<GazeboScreenShareFlow> self, int flow);
    static QCoro::Task<void> showPermissionDialog(QPointer<GazeboScreenShareFlow> self, int flow);
    static QCoro::Task<void> runCheckAfterSettings(QPointer<GazeboScreenShareFlow> self);
    static QCoro::Task<void> runRefresh(QPointer<GazeboScreenShareFlow> self);
    static QCoro::Task<void> runCancel(QPointer<GazeboScreenShareFlow> self);

    Host m_host;
    int m_generation = 0;
    std::optional<int> m_selectionGeneration;
    std::optional<QString> m_gazeboId;
    bool m_busy = false;
    bool m_captureWarning = false;
    bool m_waitingForSettings = false;
    bool m_settingsCheckRunning = false;
    std::shared_ptr<QPromise<QString>> m_pickerAnswer;
    int m_pickerFlow = 0;
    std::shared_ptr<QPromise<QString>> m_permissionAnswer;
    int m_permissionFlow = 0;
};

} // namespace velmorix
