/*
 * Shows one pinned message at a time and steps backwards through the pins on each tap. Pins come
 * from the bound timeline or straight through setPins(); the shown index is not stored but worked
 * out from the remembered id, so it follows that pin when the list changes.
 */
#include "pinned_bar_state.h"

#include "features/messages/data/timeline_store.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

QString pinnedBarTitle(int index, int count) {
    if (count <= 1)
        return u"Закреплённое сообщение"_s;
    return u"Закреплённое %1 из %2"_s.arg(index + 1).arg(count);
}

int pinTickSegments(int count) {
    return std::clamp(count, 1, 5);
}

// Up to five pins map one to one; beyond that the index is scaled onto segments 0 to 4. With 9
// pins, index 4 gives 16 / 8 = 2 and index 8 gives 4. The early return also avoids dividing by
// zero.
int pinTickHighlight(int count, int index) {
    if (count <= 1)
        return 0;
    if (count <= 5)
        return std::clamp(index, 0, count - 1);
    return std::clamp(4 * index / (count - 1), 0, 4);
}

PinnedBarState::PinnedBarState(QObject *parent)
    : QObject(parent) {
}

void PinnedBarState::setTimeline(TimelineStore *timeline) {
    if (!m_timeline.rebind(timeline, [this](TimelineStore *next) {
            return connect(next, &TimelineStore::changed, this, &PinnedBarState::readPins);
        }))
        return;
    readPins();
    Q_EMIT timelineChanged();
}

void PinnedBarState::readPins() {
    setPins(m_timeline && !m_timeline->isDisposed() ? m_timeline->pins()
                                                    : std::vector<PinnedMessage>{});
}

void PinnedBarState::setPins(std::vector<PinnedMessage> pins) {
    if (pins == m_pins)
        return;
    m_pins = std::move(pins);
    Q_EMIT changed();
}

// Falls back to the last pin when nothing is remembered or the remembered pin is gone; -1 means no
// pins, so callers check for that before indexing.
int PinnedBarState::index() const {
    if (m_pins.empty())
        return -1;
    if (m_remembered) {
        for (std::size_t i = 0; i < m_pins.size(); ++i)
            if (m_pins[i].messageId == *m_remembered)
                return int(i);
    }
    return int(m_pins.size()) - 1;
}

QString PinnedBarState::preview() const {
    if (m_pins.empty())
        return {};
    const QString &text = m_pins[std::size_t(index())].preview;
    return text.isEmpty() ? u"Сообщение"_s : text;
}

QString PinnedBarState::currentId() const {
    return m_pins.empty() ? QString() : m_pins[std::size_t(index())].messageId;
}

void PinnedBarState::step() {
    if (m_pins.empty())
        return;
    const int current = index();
    const auto size = int(m_pins.size());
    std::optional<QString> following;
    // Picked before the signal, since a handler may replace the pins. From index 0 of 3 it wraps
    // to 2.
    if (size > 1)
        following = m_pins[std::size_t(current == 0 ? size - 1 : current - 1)].messageId;
    const QPointer<PinnedBarState> self(this);
    const QString opened = m_pins[std::size_t(current)].messageId;
    Q_EMIT openRequested(opened);
    // A handler of openRequested may delete this object, so members are untouched until this
    // check. A lone pin has nothing to move on to.
    if (!self || !following)
        return;
    m_remembered = following;
    Q_EMIT changed();
}

} // namespace velmorix
