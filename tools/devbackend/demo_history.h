#pragma once

namespace velmorix::test {
class FakeAuthBackend;
class FakeChatsBackend;
class FakeMessagesBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// The demo group's longer past, once: release notes worth searching for
// ("релиз", "сборка", "дизайн"), reaching well beyond the first loaded page,
// and a reply quoting a message the server has since purged, whose context
// reads as unavailable. Answers whether it added anything.
bool seedSearchableHistory(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                           test::FakeMessagesBackend &messages);

} // namespace velmorix::demo
