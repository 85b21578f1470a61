#pragma once

#include "features/auth/data/auth_repository.h"
#include "features/chats/data/chat_list_store.h"
#include "features/home/data/home_list_model.h"
#include "features/home/data/home_screen_state.h"
#include "features/home/data/open_chat_state.h"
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

struct ChatListStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::ChatListStore)
    QML_NAMED_ELEMENT(ChatListStore)
    QML_UNCREATABLE("owned by the composition root")
};

} // namespace velmorix
