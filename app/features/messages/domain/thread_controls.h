#pragma once

#include "features/messages/domain/message.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

// An open thread's parent, root message and commands, as the home shell
// hands them to the conversation. Every command answers none or the text to
// show. `rename` and `archive` are empty unless the user may manage the
// thread.
struct ThreadControls {
    std::optional<QString> parentTitle;
    std::function<void()> openParent;
    std::optional<Message> root;
    std::function<void()> openRoot;
    // "all", "mentions" or "none".
    std::function<QCoro::Task<std::optional<QString>>(QString mode)> setNotify;
    std::function<QCoro::Task<std::optional<QString>>(bool joined)> join;
    std::function<QCoro::Task<std::optional<QString>>(QString title)> rename;
    std::function<QCoro::Task<std::optional<QString>>(bool archived)> archive;
};

} // namespace velmorix
