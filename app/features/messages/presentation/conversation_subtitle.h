#pragma once

#include "features/chats/domain/chat_list_item.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velmorix {

enum class SubtitleTone { typing, accent, grey };

struct ConversationSubtitle {
    QString text;
    SubtitleTone tone = SubtitleTone::grey;
    friend bool operator==(const ConversationSubtitle &, const ConversationSubtitle &) = default;
};

// The other person of a direct chat as the subtitle needs them.
struct SubtitlePeer {
    QString presenceText;
    bool online = false;
    bool stale = false;
};

struct SubtitleInputs {
    ChatKind kind = ChatKind::unknown;
    // Names of the people typing now, "Кто-то" for an unknown id.
    QStringList typistNames;
    std::optional<SubtitlePeer> peer;
    std::optional<QString> parentTitle;
};

// The live line under a conversation's title: who is typing, else the
// peer's presence, else the kind of chat.
[[nodiscard]] ConversationSubtitle conversationSubtitle(const SubtitleInputs &in);

// "Личный чат", "Групповой чат", …; empty for an unknown kind.
[[nodiscard]] QString chatKindLabel(ChatKind kind, const std::optional<QString> &parentTitle);

} // namespace velmorix
