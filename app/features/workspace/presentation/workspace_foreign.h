/*
 * Registers C++ types with QML from separate wrapper structs, so the types' own headers need no
 * registration macros. The wrappers are never used as values; they only carry the macros.
 */
#pragma once

#include "features/workspace/data/invite_inbox.h"
#include "features/workspace/data/workspace_admin_store.h"
#include "workspace_invites_model.h"
#include "workspace_members_model.h"

#include <QQmlEngine>

namespace velmorix {

// QML can name this type, for instance for a property, but cannot create one; the text is the
// error it gives on an attempt.
struct InviteInboxForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::InviteInbox)
    QML_NAMED_ELEMENT(InviteInbox)
    QML_UNCREATABLE("owned by the composition root")
};

struct WorkspaceAdminStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::WorkspaceAdminStore)
    QML_NAMED_ELEMENT(WorkspaceAdminStore)
    QML_UNCREATABLE("owned by the composition root")
};

// `WorkspaceMembersModel { store: … }`
struct WorkspaceMembersModelForeign {
    // With no uncreatable mark, QML may instantiate this model itself and give it a store.
    Q_GADGET
    QML_FOREIGN(velmorix::WorkspaceMembersModel)
    QML_NAMED_ELEMENT(WorkspaceMembersModel)
};

struct WorkspaceInvitesStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::WorkspaceInvitesStore)
    QML_NAMED_ELEMENT(WorkspaceInvitesStore)
    QML_UNCREATABLE("owned by the composition root")
};

// `WorkspaceInvitesModel { store: … }`
struct WorkspaceInvitesModelForeign {
    // The named element sets the QML name, so the wrapper's own name does not show there.
    Q_GADGET
    QML_FOREIGN(velmorix::WorkspaceInvitesModel)
    QML_NAMED_ELEMENT(WorkspaceInvitesModel)
};

} // namespace velmorix
