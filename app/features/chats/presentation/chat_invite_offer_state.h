#pragma once

#include "core/ui/store_binding.h"
#include "features/chats/data/chat_invite_inbox.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

namespace velmorix {

// What the group invitation sheet shows in one phase.
struct ChatInviteContent {
    enum class Action { none, standAside, dismiss, retry, chooseHome };
    QString title; // empty: no heading (accepting)
    QString body;
    int icon = 0;       // the badge's glyph
    bool muted = false; // the badge in muted colours
    QString primaryLabel;
    QString primaryKey;
    Action primary = Action::none;
    QString secondLabel; // a dismissal, keyed "dismiss-chat-invite"
};

// The content table; the idle phase has none (an empty body and title).
[[nodiscard]] ChatInviteContent chatInviteContent(ChatInvitePhase phase,
                                                  const std::optional<QString> &error);

// The first visible character of a home's name, upper-cased, or "?".
[[nodiscard]] QString homeInitial(const QString &name);

// The group invitation sheet over the app's ChatInviteInbox: the content of
// the inbox's phase and its buttons. All decisions stay with the inbox.
class ChatInviteOfferState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::ChatInviteInbox *inbox READ inbox WRITE setInbox NOTIFY changed)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(int icon READ icon NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
    Q_PROPERTY(QString primaryKey READ primaryKey NOTIFY changed)
    Q_PROPERTY(QString secondLabel READ secondLabel NOTIFY changed)
    // {id, name (shown), initial, colour}
    Q_PROPERTY(QVariantList homes READ homes NOTIFY changed)
public:
    explicit ChatInviteOfferState(QObject *parent = nullptr);

    [[nodiscard]] ChatInviteInbox *inbox() const { return m_inbox; }
    void setInbox(ChatInviteInbox *inbox);
    [[nodiscard]] bool visible() const;
    [[nodiscard]] QString phase() const;
    [[nodiscard]] QString title() const { return content().title; }
    [[nodiscard]] QString body() const { return content().body; }
    [[nodiscard]] int icon() const { return content().icon; }
    [[nodiscard]] bool muted() const { return content().muted; }
    [[nodiscard]] QString primaryLabel() const { return content().primaryLabel; }
    [[nodiscard]] QString primaryKey() const { return content().primaryKey; }
    [[nodiscard]] QString secondLabel() const { return content().secondLabel; }
    [[nodiscard]] QVariantList homes() const;

    Q_INVOKABLE void primary();
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void chooseHome(const QString &workspaceId);

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] ChatInviteContent content() const;

    StoreBinding<ChatInviteInbox> m_inbox;
};

} // namespace velmorix
