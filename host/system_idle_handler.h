#pragma once

#include "core/channels/method_channel.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// Where the idle answer comes from; every source may be silent (none). Both
// run asynchronously so that polling never blocks the UI thread.
struct IdleSources {
    std::function<QCoro::Task<std::optional<bool>>()> sessionLocked;
    std::function<QCoro::Task<std::optional<qint64>>()> inputIdleMilliseconds;
};

inline constexpr qint64 kLockedIdleMilliseconds = 300000;

// "idleMilliseconds": 300000 while the session is locked, else the time since
// the last input, 0 when no source answers.
[[nodiscard]] MethodCallHandler makeSystemIdleHandler(std::shared_ptr<IdleSources> sources);

// Tells the app that the machine is about to sleep ("systemSuspend") or woke
// up ("systemResume"). An app without a handler for it is not an error.
QCoro::Task<void> announcePower(QPointer<ChannelMessenger> messenger, bool sleeping);

} // namespace velmorix
