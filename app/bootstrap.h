#pragma once

#include <memory>

namespace velmorix {

class VelmorixApp;

// The entry point of the app library. The host has created the
// QGuiApplication; this registers the asset licences, builds the root and
// shows its window. Answers none when the root failed to load.
[[nodiscard]] std::unique_ptr<VelmorixApp> bootstrap();

} // namespace velmorix
