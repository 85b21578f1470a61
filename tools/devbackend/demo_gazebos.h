#pragma once

#include <QString>

namespace velmorix::test {
class FakeChatsBackend;
class FakeGazebosBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// The demo rooms, for a new state and for older files that lack some: an
// open room, a recorded one with a long history whose newest session is
// still being processed, a disabled one, and the demo group's own gazebo
// with recording on and a few sessions. Answers whether it added anything.
bool ensureDemoGazebos(const test::FakeChatsBackend &chats, test::FakeGazebosBackend &gazebos);

// The open room the demo colleague sits in, or empty.
[[nodiscard]] QString colleagueRoom(const test::FakeGazebosBackend &gazebos);

} // namespace velmorix::demo
