#pragma once

#include "features/chats/domain/chat_list_item.h"
#include "features/home/presentation/info_pane_services.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace velmorix {

class HomeScreenState;

// What an information pane (direct or group) is given: the home screen and a
// chat id from QML, or the chat's row and the services from C++, and, once,
// the row and services the home screen holds for that chat.
class InfoPaneInputs {
public:
    // The C++ path (tests): the chat row and the services, before `start`.
    void configure(ChatListItem chat, InfoPaneServices services);

protected:
    // Each answers whether the input changed, so the pane can tell QML.
    bool takeHome(HomeScreenState *home);
    // A pane that has begun showing its chat keeps it.
    bool takeChatId(const QString &chatId, bool keep);
    // Reads the chat's row and the services from the home screen, once; true
    // when this call did, so the pane follows the home screen from now on.
    bool takeHomeRow();

    QPointer<HomeScreenState> m_home;
    QString m_chatId;
    std::optional<ChatListItem> m_chat;
    InfoPaneServices m_services;
    bool m_configured = false;
};

} // namespace velmorix
