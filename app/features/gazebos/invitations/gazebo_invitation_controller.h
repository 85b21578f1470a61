#pragma once

#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/domain/gazebo_records.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix {

class GazebosApi;

// Both directions of gazebo invitations: `send` invites a colleague into a
// gazebo, `accept` turns an invitation message into a seat in the call (an
// admission ticket staged with the call controller, then a join or a
// switch). Per invitation it remembers whether an accept runs, whether it
// succeeded and the error it met, for the invitation cards. `changed()`
// follows every change, never after `dispose`.
class GazeboInvitationController : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using StageTicket = std::function<void(GazeboInvitationAdmission)>;
    using IdGenerator = std::function<QString()>;

    // `stage` is the call controller's stageInvitationTicket; `ids` makes
    // command ids (random UUIDs unless given).
    GazeboInvitationController(GazebosApi *api, TokenGetter token, GazeboCallController *call,
                               StageTicket stage, IdGenerator ids = {}, QObject *parent = nullptr);
    ~GazeboInvitationController() override;

    [[nodiscard]] bool isBusy(const QString &invitationId) const;
    [[nodiscard]] bool isAccepted(const QString &invitationId) const;
    [[nodiscard]] std::optional<QString> error(const QString &invitationId) const;
    [[nodiscard]] bool isSending(const QString &recipientId) const;

    // True when the user ends up in the invited gazebo's call. Never fails.
    QCoro::Task<bool> accept(GazeboInvitationMessage invitation, bool switchConfirmed);
    // True when the invitation was created; failures other than the
    // backend's answers reach the caller.
    QCoro::Task<bool> send(QString gazeboId, QString recipientId);

    // Forgets everything; running operations drop their results.
    void clear();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] bool isInInvitedGazebo(const QString &gazeboId) const;
    [[nodiscard]] bool stale(std::uint64_t generation) const {
        return m_disposed || generation != m_generation;
    }
    QString commandIdFor(const QString &intentKey);
    void fail(const QString &invitationId, const QString &text);
    void notify();
    static QCoro::Task<GazeboTicket> refreshTicket(QPointer<GazeboInvitationController> self,
                                                   QString invitationId, QString commandId,
                                                   std::uint64_t generation);

    GazebosApi *m_api;
    TokenGetter m_token;
    QPointer<GazeboCallController> m_call;
    StageTicket m_stage;
    IdGenerator m_ids;

    QSet<QString> m_busy;
    QSet<QString> m_accepted;
    QHash<QString, QString> m_errors;
    QHash<QString, QString> m_commandIds;
    QSet<QString> m_sending;
    std::uint64_t m_generation = 0;
    bool m_disposed = false;
};

} // namespace velmorix
