/*
 * Holds scroll positions in a hash by string key and finds the shared instance from any object
 * that belongs to a QML engine. Both remember overloads end in the one taking a whole position,
 * which filters and normalises before it stores, so the recall methods can hand back what they
 * find unchecked.
 */
#include "scroll_offset_memory.h"

#include <QQmlEngine>

#include <cmath>

namespace velmorix {

namespace {

// The composition root publishes itself on its engine under this name and
// the memory as its property, so this module needs nothing of the root's
// own library.
constexpr const char *rootProperty = "velmorixAppState";
constexpr const char *memoryProperty = "scrollOffsets";

} // namespace

ScrollOffsetMemory::ScrollOffsetMemory(QObject *parent)
    : QObject(parent) {
}

QString ScrollOffsetMemory::conversationKey(const QString &chatId) {
    return QStringLiteral("conversation-") + chatId;
}

void ScrollOffsetMemory::remember(const QString &key, double offset) {
    remember(key, ScrollPosition{.offset = offset});
}

void ScrollOffsetMemory::remember(const QString &key, const ScrollPosition &position) {
    // NaN compares false with 0, so the finite check is needed beside the <= test. Removing the
    // entry, rather than just returning, also drops what was kept earlier: remembering 340 and
    // then 0 leaves nothing to recall.
    if (!std::isfinite(position.offset) || position.offset <= 0) {
        m_offsets.remove(key);
        return;
    }
    ScrollPosition kept = position;
    // An anchor is kept whole or not at all: a top that is not finite clears the id, and an empty
    // id then resets the top to 0. The offset is stored either way.
    if (!std::isfinite(kept.anchorTop))
        kept.anchorId.clear();
    if (kept.anchorId.isEmpty())
        kept.anchorTop = 0;
    m_offsets.insert(key, kept);
}

std::optional<double> ScrollOffsetMemory::recall(const QString &key) const {
    const auto found = m_offsets.constFind(key);
    if (found == m_offsets.cend())
        return std::nullopt;
    return found->offset;
}

std::optional<ScrollPosition> ScrollOffsetMemory::recallPosition(const QString &key) const {
    const auto found = m_offsets.constFind(key);
    if (found == m_offsets.cend())
        return std::nullopt;
    return *found;
}

void ScrollOffsetMemory::clear() {
    m_offsets.clear();
}

ScrollOffsetMemory *ScrollOffsetMemory::maybeOf(const QObject *context) {
    QQmlEngine *engine = context ? qmlEngine(context) : nullptr;
    // A property that was never set reads as an invalid QVariant, which converts to a null
    // pointer, so a missing link ends in null.
    const QObject *root = engine ? engine->property(rootProperty).value<QObject *>() : nullptr;
    return root ? qobject_cast<ScrollOffsetMemory *>(
                      root->property(memoryProperty).value<QObject *>())
                : nullptr;
}

} // namespace velmorix
