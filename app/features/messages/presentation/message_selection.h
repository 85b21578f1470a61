#pragma once

#include "features/messages/domain/message.h"

#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QString>

namespace velmorix {

// Which messages of the open conversation are selected. Starts off: no
// selection mode, nothing selected.
class MessageSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the conversation view state")
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    explicit MessageSelection(QObject *parent = nullptr);

    [[nodiscard]] bool active() const { return m_active; }
    [[nodiscard]] int count() const { return int(m_ids.size()); }
    [[nodiscard]] const QSet<QString> &ids() const { return m_ids; }
    Q_INVOKABLE [[nodiscard]] bool isSelected(const QString &id) const {
        return m_ids.contains(id);
    }

    // Stored, not deleted and not a notice of the system.
    [[nodiscard]] static bool selectable(const Message &message);
    // Turns selection mode on with this message selected.
    void start(const Message &message);
    // False when the message cannot be selected.
    bool toggle(const Message &message);
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void changed();

private:
    bool m_active = false;
    QSet<QString> m_ids;
};

} // namespace velmorix
