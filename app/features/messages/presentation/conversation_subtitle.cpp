/*
 * Turns a plain set of inputs into the text and tone of a chat's subtitle, keeping no state
 * between calls. The typing branch comes first, and chatKindLabel supplies the text when neither
 * typing nor a peer's presence gives one.
 */
#include "conversation_subtitle.h"

#include "features/typing/typing_store.h"

namespace velmorix {

QString chatKindLabel(ChatKind kind, const std::optional<QString> &parentTitle) {
    switch (kind) {
    case ChatKind::direct:
        return QStringLiteral("Личный чат");
    case ChatKind::group:
        return QStringLiteral("Групповой чат");
    case ChatKind::channel:
        return QStringLiteral("Канал");
    case ChatKind::thread:
        if (parentTitle)
            return QStringLiteral("Ветка в «") + *parentTitle + QStringLiteral("»");
        return QStringLiteral("Ветка");
    case ChatKind::unknown:
        break;
    }
    return {};
}

ConversationSubtitle conversationSubtitle(const SubtitleInputs &in) {
    if (!in.typistNames.isEmpty()) {
        if (in.kind == ChatKind::direct)
            return {QStringLiteral("печатает…"), SubtitleTone::typing};
        // A missing sentence is no error: control falls through to the kind label.
        if (auto sentence = typingSentence(in.typistNames))
            return {*sentence, SubtitleTone::typing};
    }
    if (in.kind == ChatKind::direct && in.peer) {
        // Online but stale gives grey, since old presence data must not look live.
        const bool accent = in.peer->online && !in.peer->stale;
        return {in.peer->presenceText, accent ? SubtitleTone::accent : SubtitleTone::grey};
    }
    return {chatKindLabel(in.kind, in.parentTitle), SubtitleTone::grey};
}

} // namespace velmorix
