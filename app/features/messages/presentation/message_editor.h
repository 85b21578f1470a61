#pragma once

#include "features/messages/data/draft_text.h"
#include "features/messages/domain/message.h"
#include "mention_draft.h"

#include <QObject>
#include <QQmlEngine>

#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

// One in-place edit of an own message: the text being edited with the
// cursor at its end, a mention draft seeded with the message's stored
// mentions, and the last save error. The message is the newest revision
// known, so that a save answers the latest one. The editing field owns its
// own keyboard focus.
class MessageEditor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conversation view")
    Q_PROPERTY(velmorix::DraftText *controller READ controller CONSTANT)
    Q_PROPERTY(velmorix::MentionDraft *mentions READ mentions CONSTANT)
    Q_PROPERTY(QString messageText READ messageText NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
public:
    explicit MessageEditor(Message message, QObject *parent = nullptr);
    ~MessageEditor() override;

    [[nodiscard]] const Message &message() const { return m_message; }
    [[nodiscard]] DraftText *controller() const { return m_controller.get(); }
    [[nodiscard]] MentionDraft *mentions() const { return m_mentions.get(); }
    [[nodiscard]] QString messageText() const { return m_message.content.display(); }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    [[nodiscard]] bool hasError() const { return m_error.has_value(); }
    void setError(std::optional<QString> error);

    // The mention spans of the edited text, as a send takes them.
    [[nodiscard]] std::vector<MentionSpan> spans() const;
    // Holds `message` from now on when it is the same message at a higher
    // revision; never moves to another message or back to an older one.
    bool rebaseOnto(const Message &message);
    // The mention draft, then the text. Idempotent.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    Message m_message;
    std::unique_ptr<DraftText> m_controller;
    std::unique_ptr<MentionDraft> m_mentions;
    std::optional<QString> m_error;
    bool m_disposed = false;
};

} // namespace velmorix
