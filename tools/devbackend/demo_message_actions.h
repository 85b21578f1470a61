#pragma once

namespace velmorix::test {
class FakeAuthBackend;
class FakeChatsBackend;
class FakeMessagesBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// Something to try the message actions on, once: in the demo group six pins
// (the home demo's meeting among them, the oldest far beyond the first page
// of history), reactions (the colleague's own among them, one emoji outside
// the catalogue) and an own message that some members received and some
// read; a large group whose receipts come as totals only. Runs after the
// home demo (its people join the demo group); answers whether it added
// anything.
bool seedMessageActionsDemo(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                            test::FakeMessagesBackend &messages);

} // namespace velmorix::demo
