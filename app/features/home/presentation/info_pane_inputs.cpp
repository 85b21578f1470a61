/*
 * Holds a pane's inputs, which arrive either whole through configure or piecemeal, with
 * takeHomeRow completing them once the home screen has the chat's row.
 */
#include "features/home/presentation/info_pane_inputs.h"

#include "features/home/presentation/home_screen_state.h"

namespace velmorix {

void InfoPaneInputs::configure(ChatListItem chat, InfoPaneServices services) {
    // The id must be read before chat is moved from.
    m_chatId = chat.id();
    m_chat = std::move(chat);
    m_services = std::move(services);
    m_configured = true;
}

bool InfoPaneInputs::takeHome(HomeScreenState *home) {
    if (m_home == home)
        return false;
    m_home = home;
    return true;
}

bool InfoPaneInputs::takeChatId(const QString &chatId, bool keep) {
    if (m_chatId == chatId || keep)
        return false;
    m_chatId = chatId;
    return true;
}

bool InfoPaneInputs::takeHomeRow() {
    if (m_configured || !m_home)
        return false;
    // A chat without a row leaves m_configured false, so a later call can try again.
    std::optional<ChatListItem> chat = m_home->chatRow(m_chatId);
    if (!chat)
        return false;
    configure(std::move(*chat), m_home->infoPaneServices());
    return true;
}

} // namespace velmorix
