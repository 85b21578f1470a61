#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace velmorix {

// Where a list was left: its distance from the list's start, and, where
// known, the row that stood at a fixed point of the screen, by the message it
// shows, with that row's top measured from the screen's top. Far from the
// start the distance is the list's own estimate, made for rows it has not
// laid out; the row is what the person saw.
struct ScrollPosition {
    double offset = 0;
    QString anchorId;
    double anchorTop = 0;

    friend bool operator==(const ScrollPosition &, const ScrollPosition &) = default;
};

// Where each open list was scrolled to, by a key such as "conversation-" and
// the chat id, for as long as one person stays signed in. The composition
// root owns the one memory and clears it when the session ends; screens find
// it through the root of their QML engine.
class ScrollOffsetMemory : public QObject {
    Q_OBJECT
public:
    explicit ScrollOffsetMemory(QObject *parent = nullptr);

    // The key of an open chat's transcript.
    [[nodiscard]] static QString conversationKey(const QString &chatId);

    // An offset of 0 or less (the list's start) or one that is not finite is not kept,
    // so the list opens at its start again; nor is a row whose top is not finite.
    void remember(const QString &key, double offset);
    void remember(const QString &key, const ScrollPosition &position);
    [[nodiscard]] std::optional<double> recall(const QString &key) const;
    [[nodiscard]] std::optional<ScrollPosition> recallPosition(const QString &key) const;
    void clear();
    [[nodiscard]] int size() const { return int(m_offsets.size()); }

    // The memory of the composition root of `context`'s engine, or null.
    [[nodiscard]] static ScrollOffsetMemory *maybeOf(const QObject *context);

private:
    QHash<QString, ScrollPosition> m_offsets;
};

} // namespace velmorix
