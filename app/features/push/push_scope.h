#pragma once

#include <QObject>
#include <QPointer>

namespace velmorix {

class PushInbox;

// Hands the push inbox, if any, to what lies inside it. Dependents are told
// to rebuild only when the scope is given another inbox.
class PushScope : public QObject {
    Q_OBJECT
public:
    explicit PushScope(PushInbox *inbox = nullptr, QObject *parent = nullptr);

    [[nodiscard]] PushInbox *inbox() const { return m_inbox; }
    void setInbox(PushInbox *inbox);

    // The inbox of the nearest scope among `context` and its ancestors.
    [[nodiscard]] static PushInbox *maybeOf(const QObject *context);

Q_SIGNALS:
    void dependentsChanged();

private:
    QPointer<PushInbox> m_inbox;
};

} // namespace velmorix
