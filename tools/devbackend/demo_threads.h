#pragma once

namespace velmorix::test {
class FakeAuthBackend;
class FakeChatsBackend;
class FakeMessagesBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// Threads to try in the planning group, once: one the demo user follows with
// replies by three colleagues, a closed one, and one the demo user has not
// joined. Runs after the message actions demo (its group); answers whether
// it added anything.
bool seedThreadsDemo(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                     test::FakeMessagesBackend &messages);

} // namespace velmorix::demo
