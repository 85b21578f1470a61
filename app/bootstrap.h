#pragma once

#include <QList>
#include <QUrl>

#include <memory>

namespace velmorix {

class VelmorixApp;

// The entry point of the app library. The host has created the
// QGuiApplication; this registers the asset licences, builds the root and
// shows its window. Answers none when the root failed to load. The links the
// process was started with reach the link source before the root first reads it.
[[nodiscard]] std::unique_ptr<VelmorixApp> bootstrap(const QList<QUrl> &startLinks = {});

} // namespace velmorix
