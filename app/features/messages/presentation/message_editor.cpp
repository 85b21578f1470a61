/*
 * Keeps one edit's text, mentions and last error together. The constructor fills the draft and
 * seeds the mentions from the message, while rebaseOnto later replaces only the message and leaves
 * the draft as typed. After dispose, setError and rebaseOnto do nothing.
 */
#include "message_editor.h"

#include "features/messages/domain/annotations.h"

namespace velmorix {

MessageEditor::MessageEditor(Message message, QObject *parent)
    : QObject(parent)
    , m_message(std::move(message))
    , m_controller(std::make_unique<DraftText>()) {
    m_controller->setText(m_message.content.display());
    m_mentions = std::make_unique<MentionDraft>(
        m_controller.get(), MentionDraft::seedFrom(mentionsOf(m_message.content)));
    const int end = int(m_controller->text().size());
    m_controller->setSelection(end, end);
}

MessageEditor::~MessageEditor() = default;

void MessageEditor::setError(std::optional<QString> error) {
    if (m_disposed || error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT changed();
}

std::vector<MentionSpan> MessageEditor::spans() const {
    return m_mentions->spansForSend();
}

bool MessageEditor::rebaseOnto(const Message &message) {
    // An equal revision is refused too: with 5 held, another 5 returns false and 6 is taken.
    if (m_disposed || message.id != m_message.id || message.revision <= m_message.revision)
        return false;
    m_message = message;
    Q_EMIT changed();
    return true;
}

void MessageEditor::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_mentions->dispose();
    m_controller->dispose();
    // Drops the connections made to this object's signals.
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace velmorix
