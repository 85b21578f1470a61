#pragma once

#include "core/json.h"

#include <QString>

namespace velmorix::test {
class FakeAuthBackend;
class FakeChatsBackend;
class FakeWorkspacesBackend;
class FakeMessagesBackend;
class FakePeopleBackend;
class FakeInvitesBackend;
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

// Workspace administration to try once: the demo user may manage people,
// belongs to a second workspace and to one pending deletion; the demo
// workspace has about sixty members (an administrator and a deactivated
// one among them) and invitation links in every state. Runs once, on a
// state without the second workspace; answers whether it added anything.
bool seedAdministration(test::FakeAuthBackend &auth, test::FakePeopleBackend &people,
                        test::FakeInvitesBackend &invites);

// The page that demo messages link to, served at "/pages/<name>".
inline const QString demoPageName = QStringLiteral("velmorix");

// Serves the demo pages that link previews describe.
void addDemoPages(test::FakeMessagesBackend &messages);

// Loads the stored conversation rows, or seeds the demo conversations once
// when there are none: a reply, a mention, a reaction, a pin and a link to
// the demo page. Answers whether it seeded, so that the caller saves. Throws
// FormatException for damaged rows.
bool loadDemoMessages(const QList<Json> &rows, test::FakeAuthBackend &auth,
                      const test::FakeChatsBackend &chats, test::FakeMessagesBackend &messages);

// The demo group's threads, once (also for files written before them): an
// open thread that both demo accounts follow and a closed one. Answers
// whether it added them.
bool ensureDemoGroupExtras(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                           test::FakeMessagesBackend &messages);

// The bot that demo groups may add.
inline const QString demoBotId = QStringLiteral("bot-demo");
inline const QString demoBotName = QStringLiteral("Демо-бот");

} // namespace velmorix::demo

namespace velmorix::demo {

// Tops the demo account up to `count` chats in the demo workspace with plain
// groups, for measuring the app with a long chat list. Answers how many it
// added.
int seedBulkChats(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats, int count);

} // namespace velmorix::demo
