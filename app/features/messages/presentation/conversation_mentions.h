#pragma once

#include "features/chats/domain/group_records.h"
#include "features/users/domain/workspace_user.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

// A tapped mention: whom it names, and how the message wrote the name.
struct MentionTarget {
    QString userId;
    QString displayName;
};

// Where the person behind a mention is looked up.
struct MentionSources {
    std::function<std::optional<WorkspaceUser>(const QString &)> known;
    bool external = false;
    std::function<bool(const QString &)> knownAsGuest;
    // One page of the chat's members from a cursor; none: no roster to ask.
    std::function<QCoro::Task<ChatMemberPage>(std::optional<QString>)> loadMembers;
    std::function<QCoro::Task<std::optional<WorkspaceUser>>(QString)> resolve;
};

struct MentionOutcome {
    enum class Kind { openUser, showCard, caution, failure };
    Kind kind = Kind::failure;
    // The toast of a caution or a failure.
    QString text;
    std::optional<WorkspaceUser> person;
};

// Decides what a mention tap does: opens the person (a card in external
// chats), or says why not. Every failure answers "Не удалось открыть
// профиль"; nothing escapes.
[[nodiscard]] QCoro::Task<MentionOutcome> resolveMention(MentionTarget target,
                                                         MentionSources sources);

} // namespace velmorix
