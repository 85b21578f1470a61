#pragma once

namespace velmorix::test {
class FakeAuthBackend;
class FakeChatsBackend;
class FakeMessagesBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// The demo user's chat list with every row form the home screen draws: about
// thirty chats (direct chats, groups, channels), pinned, muted and archived
// ones, unread and mention counts up to "99+", a draft, followed threads
// with replies, a direct chat without messages, and colleagues without a
// direct chat. Adds them once (a state
// file that has them is left alone); answers whether it added anything.
bool seedHomeDemo(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats);
// Their conversations (and the threads, on messages of their own), once:
// answers whether it added anything.
bool seedHomeDemoMessages(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                          test::FakeMessagesBackend &messages);

} // namespace velmorix::demo
