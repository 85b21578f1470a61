#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace velmorix {

// The composer's text as the draft synchroniser sees it. The home shell's
// per-chat draft text and the conversation composer implement it.
class DraftComposerText : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] virtual QString text() const = 0;
    // Replaces the text with the selection cleared, no composing range and a
    // collapsed cursor at the end of the text.
    virtual void setTextAtEnd(const QString &text) = 0;

Q_SIGNALS:
    // After every change of the text.
    void textChanged();
};

// The reply target of the open chat's composer: read, restored, and a
// notification when it was chosen or dropped. The timeline store answers it.
class DraftReplyTarget : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The message the composer replies to, or none.
    [[nodiscard]] virtual std::optional<QString> replyToMessageId() const = 0;
    // Makes the message the reply target again, when nothing is chosen and
    // the message may still be replied to; otherwise nothing.
    virtual void restoreReplyTo(const QString &messageId) = 0;

Q_SIGNALS:
    // The store behind the target changed (a target may have been chosen or
    // dropped).
    void changed();
};

} // namespace velmorix
