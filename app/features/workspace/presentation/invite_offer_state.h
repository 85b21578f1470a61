/*
 * Declares the QML-facing view of the invite inbox. QML assigns the inbox property, reads the
 * derived properties and calls the three invokable methods. The derived properties have no
 * setters; they follow the inbox, so an action shows its effect only once the inbox reports a
 * change.
 */
#pragma once

#include "core/ui/store_binding.h"
#include "features/workspace/data/invite_inbox.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

Q_MOC_INCLUDE("features/workspace/data/invite_inbox.h")

namespace velmorix {

// What the incoming invitation offer shows of the inbox, and the three
// things its buttons do.
class InviteOfferState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::InviteInbox *inbox READ inbox WRITE setInbox NOTIFY inboxChanged)
    // "none", "previewing", "invalid", "failed" or "invitation".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(bool needsSignIn READ needsSignIn NOTIFY changed)
    Q_PROPERTY(bool joining READ joining NOTIFY changed)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
public:
    explicit InviteOfferState(QObject *parent = nullptr);

    [[nodiscard]] InviteInbox *inbox() const { return m_inbox; }
    // Replacing the inbox emits changed as well as inboxChanged, since the derived properties then
    // read from another source.
    void setInbox(InviteInbox *inbox);

    [[nodiscard]] QString view() const;
    [[nodiscard]] bool needsSignIn() const;
    [[nodiscard]] bool joining() const;
    [[nodiscard]] QString workspaceName() const;
    [[nodiscard]] QString explanation() const;
    [[nodiscard]] QString failureText() const;

    Q_INVOKABLE void join();
    Q_INVOKABLE void standAside();
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void inboxChanged();
    // One signal serves all the derived properties, so any inbox change makes QML read each bound
    // one again, even if its value is the same.
    void changed();

private:
    // Tests as false while no inbox is set, which the getters and actions check before using it.
    StoreBinding<InviteInbox> m_inbox;
};

} // namespace velmorix
