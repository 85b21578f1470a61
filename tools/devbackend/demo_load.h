#pragma once

namespace velmorix::test {
class FakeAuthBackend;
class FakeChatsBackend;
class FakeMessagesBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// The accounts and chats a load test drives: "load-<n>@velmorix.local"
// (n from 1, the demo password) in the demo workspace, each with a direct
// chat with the demo account. Answers how many accounts were added.
int seedLoadUsers(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats, int count);

// The group "Длинная история" of the demo account and the first eight load
// accounts, topped up to `count` messages. Answers how many were added.
int seedLongChat(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                 test::FakeMessagesBackend &messages, int count);

} // namespace velmorix::demo
