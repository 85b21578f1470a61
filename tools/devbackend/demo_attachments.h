#pragma once

namespace velmorix::test {
class FakeAuthBackend;
class FakeChatsBackend;
class FakeMessagesBackend;
class FakeUploadsBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// Puts a few files into the demo conversations, as their senders would have
// uploaded them: two photographs and a short video in the direct chat, a PDF
// in the team chat. Made here, not shipped: the pictures are drawn, the video
// is a Motion-JPEG AVI and the PDF a one-page document. Answers whether
// anything was added.
bool seedDemoAttachments(test::FakeAuthBackend &auth, const test::FakeChatsBackend &chats,
                         test::FakeMessagesBackend &messages, test::FakeUploadsBackend &uploads);

} // namespace velmorix::demo
