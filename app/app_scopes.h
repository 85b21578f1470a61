#pragma once

#include "core/ui/attachments_scope.h"
#include "features/attachments/data/uploads_scope.h"
#include "features/chats/data/chats_scope.h"
#include "velmorix_app_state.h"

#include <QObject>
#include <QtGlobal>

namespace velmorix {

// Finds an app-wide service for C++ code behind a screen: through the
// composition root of the QML engine that `object` lives in. `maybeOf`
// answers null without an engine, a root or the service; `of` requires it.
template<typename Service, auto Get> struct RootScope {
    [[nodiscard]] static Service *maybeOf(const QObject *object) {
        VelmorixAppState *root = VelmorixAppState::of(object);
        return root ? (root->*Get)() : nullptr;
    }
    [[nodiscard]] static Service &of(const QObject *object) {
        Service *service = maybeOf(object);
        Q_ASSERT_X(service, "RootScope::of", "the service is not present for this object");
        return *service;
    }
};

// The per-account services of the signed-in account; each may be null.
struct RootTimelineCacheScope {
    [[nodiscard]] static const TimelineCacheServices *maybeOf(const QObject *object) {
        VelmorixAppState *root = VelmorixAppState::of(object);
        return root ? &root->timelineCacheServices() : nullptr;
    }
    [[nodiscard]] static const TimelineCacheServices &of(const QObject *object) {
        const TimelineCacheServices *services = maybeOf(object);
        Q_ASSERT_X(services, "TimelineCacheScope::of", "no composition root for this object");
        return *services;
    }
};

// The scopes of the root component tree, outermost first. QML reads the same
// services as properties of `AppState`.
namespace scopes {
using UpdaterScope = RootScope<WindowsUpdater, &VelmorixAppState::updater>;
using ThemeControllerScope = RootScope<ThemeController, &VelmorixAppState::theme>;
using AuthScope = RootScope<AuthRepository, &VelmorixAppState::auth>;
using RealtimeScope = RootScope<RealtimeConnection, &VelmorixAppState::realtime>;
using ChatsScope = RootScope<velmorix::ChatsScope, &VelmorixAppState::chatsScope>;
using ChatListScope = RootScope<ChatListStore, &VelmorixAppState::chatList>;
// GazebosScope, GazeboCallScope, GazeboInvitationScope, GazeboRecordingScope:
// the gazebo store, call controller, invitations and recording.
using GazebosScope = RootScope<GazeboStore, &VelmorixAppState::gazebos>;
using GazeboCallScope = RootScope<GazeboCallController, &VelmorixAppState::gazeboCall>;
using GazeboInvitationScope =
    RootScope<GazeboInvitationController, &VelmorixAppState::gazeboInvitations>;
using GazeboRecordingScope =
    RootScope<GazeboRecordingController, &VelmorixAppState::gazeboRecording>;
using ProfileScope = RootScope<ProfileStore, &VelmorixAppState::profile>;
using UserDirectoryScope = RootScope<UserDirectoryStore, &VelmorixAppState::directory>;
using WorkspaceAdminScope = RootScope<WorkspaceAdminStore, &VelmorixAppState::workspaceAdmin>;
// WorkspaceInvitesScope: the workspace invitation store.
using WorkspaceInvitesScope = RootScope<WorkspaceInvitesStore, &VelmorixAppState::workspaceInvites>;
using WorkspacesScope = RootScope<velmorix::WorkspacesScope, &VelmorixAppState::workspaces>;
using SoundSettingsScope = RootScope<SoundSettings, &VelmorixAppState::soundSettings>;
using MessageSoundsScope = RootScope<MessageSounds, &VelmorixAppState::sounds>;
using ReactionCatalogueScope = RootScope<ReactionCatalogue, &VelmorixAppState::reactions>;
using MessagesScope = RootScope<MessagesApi, &VelmorixAppState::messages>;
using UploadsScope = RootScope<velmorix::UploadsScope, &VelmorixAppState::uploadsScope>;
using AttachmentsScope = RootScope<velmorix::AttachmentsScope, &VelmorixAppState::attachments>;
using TimelineCacheScope = RootTimelineCacheScope;
using TypingScope = RootScope<TypingStore, &VelmorixAppState::typing>;
// None in this build: screens look it up with maybeOf.
using PushScope = RootScope<PushInbox, &VelmorixAppState::pushInbox>;
// ChatInviteScope: the chat invitation inbox.
using ChatInviteScope = RootScope<ChatInviteInbox, &VelmorixAppState::chatInviteInbox>;
} // namespace scopes

} // namespace velmorix
