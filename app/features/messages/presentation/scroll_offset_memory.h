#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace velmorix {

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
    // so the list opens at its start again.
    void remember(const QString &key, double offset);
    [[nodiscard]] std::optional<double> recall(const QString &key) const;
    void clear();
    [[nodiscard]] int size() const { return int(m_offsets.size()); }

    // The memory of the composition root of `context`'s engine, or null.
    [[nodiscard]] static ScrollOffsetMemory *maybeOf(const QObject *context);

private:
    QHash<QString, double> m_offsets;
};

} // namespace velmorix
