#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <span>

// Hostile documents and the layers that read them, shared by the tests here.
// Apart from the test classes because moc trips over raw string literals.
namespace velmorix::test {

// A document every layer can read: a frame with a "type", a message with an
// id, a chat id and content. `depth` counts the top-level object as 1; below
// it the content alternates objects and arrays.
[[nodiscard]] QByteArray messageNestedTo(int depth);

// The same message with `extra` members appended ("\"n\":1").
[[nodiscard]] QByteArray messageWith(const QByteArray &extra);

// One reader of outside data and what it made of a document: "ok" or the
// name of its documented failure.
struct Layer {
    const char *name;
    std::function<QString(const QByteArray &)> read;
    // The outcome of a document the reader refuses.
    QString refusal;
};

// An HTTP answer, a realtime frame and a cached payload.
[[nodiscard]] std::span<const Layer> textLayers();

} // namespace velmorix::test
