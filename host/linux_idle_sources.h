#pragma once

#include "system_idle_handler.h"

#include <QObject>

#include <functional>
#include <memory>

namespace velmorix {

// The desktop's sources: the lock state from logind's LockedHint, else from
// the screen-saver D-Bus interfaces; the idle time from Mutter's idle monitor
// on Wayland, else from the X11 screen-saver extension (queried on a worker
// thread with its own display connection).
[[nodiscard]] std::shared_ptr<IdleSources> makeLinuxIdleSources();

// Follows logind's PrepareForSleep on the system bus: `sleeping` true before
// a suspend, false after the resume. Without a system bus or logind nothing
// is ever called. The watch ends with the returned object.
[[nodiscard]] std::unique_ptr<QObject> watchLogindSleep(std::function<void(bool sleeping)> onSleep);

} // namespace velmorix
