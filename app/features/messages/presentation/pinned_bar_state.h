#pragma once

#include "core/ui/store_binding.h"
#include "features/messages/data/messages_api_values.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <optional>
#include <vector>

namespace velmorix {

class TimelineStore;

// "Закреплённое сообщение" for one pin, else "Закреплённое 2 из 3".
[[nodiscard]] QString pinnedBarTitle(int index, int count);
// The position mark: how many segments, and which one is lit.
[[nodiscard]] int pinTickSegments(int count);
[[nodiscard]] int pinTickHighlight(int count, int index);

// The pins bar of an open chat: shows one pin at a time, starting from the
// newest; a tap opens the shown pin and moves on to the one before it,
// wrapping round. The shown pin is remembered by id across pin updates.
class PinnedBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        velmorix::TimelineStore *timeline READ timeline WRITE setTimeline NOTIFY timelineChanged)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(int index READ index NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString preview READ preview NOTIFY changed)
    Q_PROPERTY(QString currentId READ currentId NOTIFY changed)
    Q_PROPERTY(int tickSegments READ tickSegments NOTIFY changed)
    Q_PROPERTY(int tickHighlight READ tickHighlight NOTIFY changed)
    Q_MOC_INCLUDE("features/messages/data/timeline_store.h")
public:
    explicit PinnedBarState(QObject *parent = nullptr);

    [[nodiscard]] TimelineStore *timeline() const { return m_timeline; }
    void setTimeline(TimelineStore *timeline);
    // Also for tests and callers without a store.
    void setPins(std::vector<PinnedMessage> pins);

    [[nodiscard]] int count() const { return int(m_pins.size()); }
    [[nodiscard]] int index() const;
    [[nodiscard]] QString title() const { return pinnedBarTitle(index(), count()); }
    [[nodiscard]] QString preview() const;
    [[nodiscard]] QString currentId() const;
    [[nodiscard]] int tickSegments() const { return pinTickSegments(count()); }
    [[nodiscard]] int tickHighlight() const { return pinTickHighlight(count(), index()); }

    // The tap: asks to open the shown pin, then shows the one before it.
    Q_INVOKABLE void step();

Q_SIGNALS:
    void timelineChanged();
    void changed();
    void openRequested(const QString &messageId);

private:
    void readPins();

    StoreBinding<TimelineStore> m_timeline;
    std::vector<PinnedMessage> m_pins;
    std::optional<QString> m_remembered;
};

} // namespace velmorix
