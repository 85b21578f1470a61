/*
 * Keeps picture sizes by attachment id in a process-wide cache that drops the least recently used,
 * and fills it by measuring bytes off the UI thread. MediaMeasurement stores a good size even if
 * it was stopped or destroyed meanwhile, but runs its callback only while still active.
 */
#include "media_shapes.h"

#include "image_decoding.h"

#include <QCoreApplication>
#include <QHash>

#include <list>

namespace velmorix {

namespace {

// Each list node has one index entry and the reverse. List iterators survive changes to other
// nodes, so the hash can store them.
struct Shapes {
    std::list<std::pair<QString, QSizeF>> order; // oldest first
    QHash<QString, std::list<std::pair<QString, QSizeF>>::iterator> index;
};

// Lives for the whole process and is touched only on the UI thread.
Shapes &shapes() {
    static Shapes instance;
    return instance;
}

} // namespace

std::optional<QSizeF> MediaShapes::of(const QString &attachmentId) {
    Shapes &all = shapes();
    const auto found = all.index.constFind(attachmentId);
    if (found == all.index.cend())
        return std::nullopt;
    // Moves the node without invalidating its iterator, so the index needs no update.
    all.order.splice(all.order.end(), all.order, *found);
    return all.order.back().second;
}

void MediaShapes::remember(const QString &attachmentId, QSizeF size) {
    Shapes &all = shapes();
    if (const auto found = all.index.constFind(attachmentId); found != all.index.cend()) {
        all.order.erase(*found);
        all.index.erase(found);
    }
    all.order.emplace_back(attachmentId, size);
    all.index.insert(attachmentId, std::prev(all.order.end()));
    // With 256 sizes held, a 257th id evicts the front one. The hash entry goes first because its
    // key is read from the node.
    while (int(all.order.size()) > capacity) {
        all.index.remove(all.order.front().first);
        all.order.pop_front();
    }
}

int MediaShapes::size() {
    return int(shapes().order.size());
}

MediaMeasurement::MediaMeasurement(QString attachmentId, QByteArray bytes,
                                   std::function<void()> done, QObject *context)
    : QObject(context)
    , m_attachmentId(std::move(attachmentId))
    , m_done(std::move(done)) {
    QPointer<MediaMeasurement> self(this);
    // Delivered to the application, so that a picture that left the screen
    // still teaches MediaShapes its size.
    measureImage(std::move(bytes), QCoreApplication::instance(),
                 [self, id = m_attachmentId](QSize size) {
                     // A failed decode reports 0x0, which counts as valid but empty.
                     if (!size.isValid() || size.isEmpty()) {
                         if (self)
                             self->stop();
                         return;
                     }
                     MediaShapes::remember(id, QSizeF(size));
                     if (!self || self->m_finished)
                         return;
                     // Marked finished and the callback moved out first, so `done` may call stop()
                     // or delete this object while it runs.
                     self->m_finished = true;
                     if (auto done = std::move(self->m_done))
                         done();
                 });
}

// Clearing the callback also frees what it captured. isDone() is true from here on, after a
// failure too.
void MediaMeasurement::stop() {
    m_finished = true;
    m_done = nullptr;
}

} // namespace velmorix
