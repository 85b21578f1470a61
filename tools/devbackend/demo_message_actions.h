#pragma once

namespace velmorix::test {
class FakeAuthBackend;
class FakeChatsBackend;
class FakeMessagesBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// Something to try the message actions on, once: a demo group of both demo
// accounts and three colleagues with six pins (the oldest far beyond the
// first page of history), reactions (one emoji outside the catalogue) and an
// own message that some members received and some read; a large group whose
// receipts come as totals only. Runs after the home demo (its people are the
// colleagues); answers whether it added anything.
bool seedMessageActionsDemo(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                            test::FakeMessagesBackend &messages);

} // namespace velmorix::demo
