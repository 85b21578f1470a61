#pragma once

#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/data/gazebo_store.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

template<typename T> class QPromise;

namespace velmorix {

class HomeScreenState;

// The home screen's calls section: the followed call and gazebos, the
// full-window call page, the three join paths, the confirmation before
// leaving one call for another, the optimistic presence move and the toast
// when a call ends on its own.
class HomeCalls : public QObject {
    Q_OBJECT
public:
    // Asks whether to leave the current call for the target.
    using SwitchAsker = std::function<QCoro::Task<bool>(QString current, QString target)>;

    explicit HomeCalls(HomeScreenState &home);
    ~HomeCalls() override;

    [[nodiscard]] GazeboCallController *call() const { return m_call; }
    void setCall(GazeboCallController *call);
    [[nodiscard]] GazeboStore *gazebos() const { return m_gazebos; }
    void setGazebos(GazeboStore *gazebos);
    // The home screen started: the call is followed from now on.
    void start();
    // Stops following the call and the gazebos.
    void dispose();

    [[nodiscard]] bool callPageOpen() const { return m_callPageOpen; }
    [[nodiscard]] bool callShown() const;
    [[nodiscard]] QString shownGazeboTitle() const;
    [[nodiscard]] QString callPhase() const;
    [[nodiscard]] QString shownGazeboId() const;
    [[nodiscard]] QVariantList gazeboList() const;
    [[nodiscard]] bool miniCallShown(bool compact, const QString &section) const;
    void openActiveCall();
    void callPageClosed();
    void joinGazeboById(const QString &gazeboId);
    void switchDesktopGazeboById(const QString &gazeboId);
    void joinGazeboFromChatById(const QString &gazeboId);
    QCoro::Task<void> joinGazebo(Gazebo gazebo);
    QCoro::Task<void> switchDesktopGazebo(Gazebo gazebo);
    QCoro::Task<void> joinGazeboFromChat(Gazebo gazebo);
    QCoro::Task<std::optional<int>> confirmedGazeboReplacementIntent(Gazebo gazebo);
    [[nodiscard]] GazeboCallParticipants participantsFor(const Gazebo &gazebo) const;
    void optimisticallyMoveSidebarPresence(const Gazebo &target);
    void setSwitchAsker(SwitchAsker asker) { m_askSwitch = std::move(asker); }
    void answerCallSwitch(bool confirmed);

private:
    void setCallPageOpen(bool open);
    void onCallChanged();
    QCoro::Task<bool> askSwitchByDialog(QString current, QString target);
    [[nodiscard]] std::optional<Gazebo> gazeboById(const QString &gazeboId) const;

    HomeScreenState &m_home;
    QPointer<GazeboCallController> m_call;
    QMetaObject::Connection m_callChanged;
    QPointer<GazeboStore> m_gazebos;
    QMetaObject::Connection m_gazebosChanged;
    SwitchAsker m_askSwitch;
    std::shared_ptr<QPromise<bool>> m_switchAnswer;
    bool m_callPageOpen = false;
    bool m_callWasActive = false;
    std::optional<QString> m_reportedCallEnd;
    bool m_callEndToastPending = false;
};

} // namespace velmorix
