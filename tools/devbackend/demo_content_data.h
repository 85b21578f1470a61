#pragma once

#include <QByteArray>

namespace velmorix::test {
class FakeAuthBackend;
class FakeBackend;
class FakeChatsBackend;
class FakeMessagesBackend;
class FakeUploadsBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// Serves the demo's own media at "/demo-media/…": an animated GIF
// ("wave.gif") and a link preview picture ("preview.png"), drawn here.
void addDemoMedia(test::FakeBackend &backend);
// A small animated GIF of our own: a dot crossing a gradient, looping.
[[nodiscard]] QByteArray demoWaveGif();

// The group "Витрина сообщений" with every kind of message content: pictures
// and a video with previews, albums of three and six pictures, a mixed album,
// a file, a GIF and a link preview (the backend serves their images), a
// snippet, a long text, single emoji with and without an animation, replies
// to a deleted and to an unknown message, and a summary notice. Once: answers
// whether it added anything.
bool seedContentDemo(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                     test::FakeMessagesBackend &messages, test::FakeUploadsBackend &uploads,
                     const test::FakeBackend &backend);

} // namespace velmorix::demo
