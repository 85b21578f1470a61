/*
 * Makes C++ classes of the home screen and its data stores known to QML through empty gadget
 * structs that carry nothing but registration macros. QML_FOREIGN lets each struct stand for
 * another class, so that class needs no QML macros of its own. Types without QML_UNCREATABLE can
 * be made in QML; the two that carry it can only be named there, and their instances have to come
 * from C++.
 */
#pragma once

#include "features/auth/data/auth_repository.h"
#include "features/chats/data/chat_list_store.h"
#include "features/home/presentation/bots_pane_state.h"
#include "features/home/presentation/group_info_pane_state.h"
#include "features/home/presentation/home_list_model.h"
#include "features/home/presentation/home_screen_state.h"
#include "features/home/presentation/home_timeline_tails.h"
#include "features/home/presentation/open_chat_state.h"
#include "features/home/presentation/settings_pane_state.h"
#include "features/home/presentation/sound_switch.h"
#include "features/users/data/user_directory_store.h"

#include <QQmlEngine>

namespace velmorix {

// The home screen's state and its chat list rows, made by the screen:
// `HomeScreenState { store: AppState.chatList }`.
struct HomeScreenStateForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::HomeScreenState)
    QML_NAMED_ELEMENT(HomeScreenState)
};

struct HomeListModelForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::HomeListModel)
    QML_NAMED_ELEMENT(HomeListModel)
};

struct OpenChatStateForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::OpenChatState)
    QML_NAMED_ELEMENT(OpenChatState)
};

struct GroupInfoPaneStateForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::GroupInfoPaneState)
    QML_NAMED_ELEMENT(GroupInfoPaneState)
};

struct SettingsPaneStateForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::SettingsPaneState)
    QML_NAMED_ELEMENT(SettingsPaneState)
};

struct SoundSwitchForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::SoundSwitch)
    QML_NAMED_ELEMENT(SoundSwitch)
};

struct BotsPaneStateForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::BotsPaneState)
    QML_NAMED_ELEMENT(BotsPaneState)
};

// QML can use the type's name and hold a store it is given, but trying to make one fails with the
// reason below.
struct ChatListStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::ChatListStore)
    QML_NAMED_ELEMENT(ChatListStore)
    QML_UNCREATABLE("owned by the composition root")
};

struct HomeTimelineTailsForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::HomeTimelineTails)
    QML_NAMED_ELEMENT(HomeTimelineTails)
    QML_UNCREATABLE("owned by the home screen's state")
};

} // namespace velmorix
