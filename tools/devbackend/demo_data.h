#pragma once

#include "core/json.h"

#include <QString>

namespace velmorix::test {
class FakeAuthBackend;
class FakeChatsBackend;
class FakeWorkspacesBackend;
} // namespace velmorix::test

namespace velmorix::demo {

inline const QString workspaceId = QStringLiteral("ws-demo");
inline const QString demoEmail = QStringLiteral("demo@velmorix.local");
inline const QString colleagueEmail = QStringLiteral("colleague@velmorix.local");
inline const QString newcomerEmail = QStringLiteral("new@velmorix.local");
// Demo accounts only: the dev backend never runs outside this machine.
inline const QString password = QStringLiteral("demo-password");

// The state file's contents: one key per area.
[[nodiscard]] Json snapshotOf(const test::FakeAuthBackend &auth,
                              const test::FakeWorkspacesBackend &workspaces,
                              const test::FakeChatsBackend &chats);

// Loads `saved` (empty for a new file) into the fakes and brings it up to
// date: the demo accounts of a new file, the colleague when an older file
// lacks them, and the demo chats once, when the file has no chats yet.
// Answers whether anything was added, so that the caller saves. Throws
// FormatException for a damaged state.
bool loadDemoState(const Json &saved, test::FakeAuthBackend &auth,
                   test::FakeWorkspacesBackend &workspaces, test::FakeChatsBackend &chats);

} // namespace velmorix::demo
