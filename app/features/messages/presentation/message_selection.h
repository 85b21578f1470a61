#pragma once

#include "features/messages/domain/message.h"

#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace velmorix {

// Which messages of the open conversation are selected. Starts off: no
// selection mode, nothing selected. Ids keep the order they were picked in.
class MessageSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the conversation view state")
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    static constexpr int maxCount = 100;

    explicit MessageSelection(QObject *parent = nullptr);

    [[nodiscard]] bool active() const { return m_active; }
    [[nodiscard]] int count() const { return int(m_order.size()); }
    [[nodiscard]] const QStringList &ids() const { return m_order; }
    Q_INVOKABLE [[nodiscard]] bool isSelected(const QString &id) const {
        return m_ids.contains(id);
    }

    // Stored on the server, not deleted and not a notice of the system:
    // pending and failed sends are not selectable.
    [[nodiscard]] static bool selectable(const Message &message);
    // Turns selection mode on with exactly this message selected.
    void start(const Message &message);
    // False only when the message would be one more than `maxCount`; a
    // message that cannot be selected, or no selection mode, changes nothing
    // and answers true. Removing the last id leaves selection mode.
    bool toggle(const Message &message);
    Q_INVOKABLE void exit();
    // Keeps the selected ids of selectable messages of the list; leaves
    // selection mode when none remain.
    void reconcile(const std::vector<Message> &messages);
    // The selected messages of the list, in the list's order.
    [[nodiscard]] std::vector<Message> ordered(const std::vector<Message> &messages) const;

Q_SIGNALS:
    void changed();

private:
    bool m_active = false;
    QSet<QString> m_ids;
    QStringList m_order;
};

} // namespace velmorix
