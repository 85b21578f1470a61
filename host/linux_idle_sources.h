#pragma once

#include "system_idle_handler.h"

#include <memory>

namespace velmorix {

// The desktop's sources: the lock state from logind's LockedHint, else from
// the screen-saver D-Bus interfaces; the idle time from Mutter's idle monitor
// on Wayland, else from the X11 screen-saver extension (queried on a worker
// thread with its own display connection).
[[nodiscard]] std::shared_ptr<IdleSources> makeLinuxIdleSources();

} // namespace velmorix
