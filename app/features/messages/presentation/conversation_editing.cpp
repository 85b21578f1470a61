/*
 * Switches the composer to editing one message: startEdit makes a MessageEditor together with the
 * EditComposerInputs that wrap it, a send through those inputs becomes saveEdit, and runSave waits
 * for the timeline and then ends the edit or puts an error on the editor. The pair is made and
 * dropped together. Whether a save is running is asked of the timeline and not kept here, so
 * changed goes out whenever the answer may be different.
 */
#include "conversation_editing.h"

#include "core/async.h"

namespace velmorix {

// The composer while one message is edited: the editor's own text and
// mentions, a save instead of a send, nothing to attach.
class EditComposerInputs final : public ComposerInputs {
public:
    EditComposerInputs(ConversationEditing *editing, MessageEditor *editor,
                       std::function<bool(int, int, bool)> keys, std::function<bool()> claimsEnter)
        : m_editing(editing)
        , m_editor(editor)
        , m_keys(std::move(keys))
        , m_claimsEnter(std::move(claimsEnter)) {}

    // The id makes the key differ from one edited message to the next; without an editor only the
    // prefix is left.
    QString key() const override {
        return QStringLiteral("composer-edit-") + (m_editor ? m_editor->message().id : QString());
    }
    QObject *controller() const override { return m_editor ? m_editor->controller() : nullptr; }
    bool enabled() const override { return m_editing && !m_editing->saving(); }
    // The text has to stay: after an error or a conflict the next save reads it from the editor's
    // controller again.
    bool clearOnSend() const override { return false; }
    int sendIcon() const override { return 0xE06C; }
    QString sendTooltip() const override { return QStringLiteral("Сохранить"); }

    // The arguments go unused, because runSave takes text and mentions from the editor itself.
    QCoro::Task<bool> send(QString, std::vector<MentionSpan>, bool) override {
        if (m_editing)
            m_editing->saveEdit();
        // True does not mean saved: the outcome comes later, through the editor's error or the end
        // of the edit.
        co_return true;
    }
    bool claimsEnter() const override { return m_claimsEnter && m_claimsEnter(); }
    bool key(int key, int modifiers, bool repeat) override {
        return m_keys && m_keys(key, modifiers, repeat);
    }
    std::vector<MentionSpan> spansForSend() const override {
        return m_editor ? m_editor->spans() : std::vector<MentionSpan>{};
    }

private:
    // Both can go null first, since drop only schedules this object's deletion while the composer
    // may still call it.
    QPointer<ConversationEditing> m_editing;
    QPointer<MessageEditor> m_editor;
    std::function<bool(int, int, bool)> m_keys;
    std::function<bool()> m_claimsEnter;
};

ConversationEditing::ConversationEditing(std::function<bool(int, int, bool)> keys,
                                         std::function<bool()> claimsEnter, QObject *parent)
    : QObject(parent)
    , m_keys(std::move(keys))
    , m_claimsEnter(std::move(claimsEnter)) {
}

ConversationEditing::~ConversationEditing() {
    dispose();
}

void ConversationEditing::setTimeline(TimelineStore *timeline) {
    if (m_timeline == timeline)
        return;
    // Stored before the cancel, so that listeners of changed already read the new timeline.
    m_timeline = timeline;
    if (m_editor)
        cancelEdit();
}

ComposerInputs *ConversationEditing::inputs() const {
    return m_inputs;
}

QString ConversationEditing::messageText() const {
    return m_editor ? m_editor->messageText() : QString();
}

QString ConversationEditing::error() const {
    return m_editor ? m_editor->errorText() : QString();
}

bool ConversationEditing::saving() const {
    return m_editor && m_timeline && m_timeline->isEditing(m_editor->message());
}

void ConversationEditing::startEdit(const QString &messageId) {
    if (m_disposed || !m_timeline)
        return;
    const std::optional<Message> message = m_timeline->messageById(messageId);
    if (!message)
        return;
    // Only reached with a message in hand: an unknown id leaves the running edit and the reply as
    // they were.
    m_timeline->cancelReply();
    // Drops silently, so replacing one edit by another is announced by the single changed below.
    drop();
    auto *editor = new MessageEditor(*message, this);
    m_editor = editor;
    m_inputs = new EditComposerInputs(this, editor, m_keys, m_claimsEnter);
    m_inputs->setParent(this);
    connect(editor, &MessageEditor::changed, this, &ConversationEditing::changed);
    Q_EMIT changed();
}

void ConversationEditing::drop() {
    // The composer may still hold the old objects until it rebinds.
    if (m_inputs)
        m_inputs->deleteLater();
    if (m_editor) {
        // Cut off before dispose, so nothing the old editor still signals is passed on as a change
        // of this object.
        disconnect(m_editor, nullptr, this, nullptr);
        m_editor->dispose();
        m_editor->deleteLater();
    }
    m_inputs = nullptr;
    m_editor = nullptr;
}

void ConversationEditing::cancelEdit() {
    if (!m_editor)
        return;
    drop();
    if (!m_disposed)
        Q_EMIT changed();
}

void ConversationEditing::saveEdit() {
    // A second save of the same message is turned away while the first is in flight.
    if (m_disposed || !m_editor || !m_timeline || saving())
        return;
    fireAndForget(runSave(this, m_editor, m_timeline), QStringLiteral("edit save"));
}

// Static and on guarded pointers, because each of the three objects may be destroyed while the
// save is awaited.
QCoro::Task<void> ConversationEditing::runSave(QPointer<ConversationEditing> self,
                                               QPointer<MessageEditor> editor,
                                               QPointer<TimelineStore> timeline) {
    if (!editor || !timeline)
        co_return;
    const Message message = editor->message();
    std::vector<MentionSpan> spans = editor->spans();
    const QString text = editor->controller()->text();
    // Started here and awaited further down, so that the changed in between finds the save already
    // under way.
    auto saving = timeline->editMessage(message, std::move(spans), text);
    if (self)
        Q_EMIT self->changed();
    EditOutcome outcome;
    try {
        outcome = co_await std::move(saving);
    } catch (const std::exception &failure) {
        // An exception is treated like a refused save: the editor stays open with this text as its
        // error.
        outcome.error = QStringLiteral("Не удалось сохранить изменения");
        Q_UNUSED(failure)
    }
    // A save that ends after another edit began or the view went changes
    // nothing.
    if (!self || self->m_disposed || !editor || self->m_editor != editor)
        co_return;
    if (!outcome.error && !outcome.conflict) {
        // Emits changed itself, so the success path needs no signal of its own.
        self->cancelEdit();
        co_return;
    }
    // A conflict wins over an error text; without a conflict the error is set, as the branch above
    // has returned otherwise.
    editor->setError(outcome.conflict ? conflictText : *outcome.error);
    Q_EMIT self->changed();
}

bool ConversationEditing::escape() {
    if (!m_editor || m_disposed)
        return false;
    // During a save the edit stays, because runSave still needs this editor to show a failure.
    if (!saving())
        cancelEdit();
    return true;
}

void ConversationEditing::rebase() {
    if (!m_editor || !m_timeline || m_disposed)
        return;
    const std::optional<Message> current = m_timeline->messageById(m_editor->message().id);
    // A message that is still held but marked deleted ends the edit just like a missing one.
    if (!current || current->isDeleted()) {
        cancelEdit();
        return;
    }
    m_editor->rebaseOnto(*current);
    // The banner and the enabled state follow the timeline either way.
    Q_EMIT changed();
    if (m_inputs)
        m_inputs->refresh();
}

void ConversationEditing::dispose() {
    if (m_disposed)
        return;
    // Set before the drop: a save that finishes later sees it and leaves everything alone.
    m_disposed = true;
    drop();
}

} // namespace velmorix
