/*
 * Decodes and measures pictures with QImageReader, on the calling thread in the Now functions and
 * on Qt's global pool in the rest. The pooled forms share onPool, which runs the work on a worker
 * and queues the callback to the context's thread. Failure travels through the same callback as a
 * null image or an empty size, so callers test the value.
 */
#include "image_decoding.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>

namespace velmorix {

namespace {

// Queued, so `done` runs from the event loop of the context's thread and not on the worker. Qt
// discards the call if the context is destroyed before its turn.
template<typename T> void deliver(QObject *context, std::function<void(T)> done, T value) {
    QMetaObject::invokeMethod(
        context, [done = std::move(done), value = std::move(value)]() { done(value); },
        Qt::QueuedConnection);
}

template<typename T, typename Work>
void onPool(QObject *context, std::function<void(T)> done, Work work) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start(
        [guard, done = std::move(done), work = std::move(work)]() mutable {
            // The work runs even if the context has already gone; only its answer is dropped.
            T value = work();
            // A context gone before delivery drops the answer.
            if (QObject *target = guard.data())
                deliver<T>(target, std::move(done), std::move(value));
        });
}

} // namespace

QImage decodeImageNow(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file; without it a photo taken sideways would be shown
    // lying down.
    reader.setAutoTransform(true);
    return reader.read();
}

QImage decodeImageFileNow(const QString &path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    QImageReader reader(info.absoluteFilePath());
    reader.setAutoTransform(true);
    return reader.read();
}

// Measures after orientation, so a 4000x3000 photo stored with a quarter turn gives 3000x4000, as
// decodeImageNow would return it. A failed decode gives 0x0.
QSize measureImageNow(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size of the first decoded frame: a header alone may lie.
    return reader.read().size();
}

void decodeImage(QByteArray bytes, QObject *context, std::function<void(QImage)> done) {
    onPool<QImage>(context, std::move(done),
                   [bytes = std::move(bytes)] { return decodeImageNow(bytes); });
}

void decodeImageFile(QString path, QObject *context, std::function<void(QImage)> done) {
    onPool<QImage>(context, std::move(done),
                   [path = std::move(path)] { return decodeImageFileNow(path); });
}

void measureImage(QByteArray bytes, QObject *context, std::function<void(QSize)> done) {
    onPool<QSize>(context, std::move(done),
                  [bytes = std::move(bytes)] { return measureImageNow(bytes); });
}

} // namespace velmorix
