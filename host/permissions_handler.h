#pragma once

#include "core/channels/method_channel.h"

#include <functional>
#include <optional>

namespace velmorix {

enum class SettingsPane { Sound, Privacy };

// What the permissions channel needs of the desktop; tests fake it.
struct PermissionsEnvironment {
    // True when a settings tool was started.
    std::function<bool(SettingsPane)> openSettings;
    // Starts the new instance; answers the failure message, or none.
    std::function<std::optional<QString>()> relaunch;
    // Ends this process after the answer has gone out.
    std::function<void()> quit;
};

// Outside a sandbox Linux puts no gate on the microphone or on screen capture,
// so checks and requests answer true.
[[nodiscard]] MethodCallHandler makePermissionsHandler(PermissionsEnvironment environment);

// Starts the first settings tool of the desktop that exists for `pane`.
// `find` resolves a program name to a path (empty: absent), `start` runs it.
[[nodiscard]] bool
openDesktopSettings(SettingsPane pane, const std::function<QString(const QString &)> &find,
                    const std::function<bool(const QString &, const QStringList &)> &start);

} // namespace velmorix
