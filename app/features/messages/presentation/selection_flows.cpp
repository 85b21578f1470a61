/*
 * Turns the selected messages of a chat into copied text, forwarded ids or deletions. Each flow
 * asks the host for the timeline anew and resolves the selection against the messages held at that
 * moment; only the list awaiting a delete answer is stored between calls. Deletion takes two
 * calls: requestDelete stores that list and emits the question, then answerDelete takes the list
 * back and starts a coroutine that can outlive this object. After dispose, the user's actions do
 * nothing.
 */
#include "selection_flows.h"

#include "core/async.h"
#include "features/messages/data/timeline_store.h"

namespace velmorix {

namespace {

// Deletes one message at a time, each request awaited before the next. The coroutine may resume
// after the view or the timeline is gone, so both come as QPointer, and the messages and the toast
// callback come by value.
QCoro::Task<void> deleteInTurn(QPointer<TimelineStore> timeline, std::vector<Message> messages,
                               QPointer<SelectionFlows> flows,
                               std::function<void(const QString &, AppToastTone)> toast) {
    int failures = 0;
    for (Message message : messages) {
        // Checked again on every round, since the timeline can go away during the previous await.
        // The rest of the list is then left alone and no toast is shown, even if some deletions
        // had failed.
        if (!timeline || timeline->isDisposed())
            co_return;
        std::optional<QString> failure = co_await timeline->deleteMessage(std::move(message));
        if (failure)
            ++failures;
    }
    if (failures > 0 && flows && !flows->isDisposed() && toast)
        toast(QStringLiteral("Не удалось удалить: ") + QString::number(failures),
              AppToastTone::Failure);
}

} // namespace

SelectionFlows::SelectionFlows(MessageSelection *selection, SelectionHost host, QObject *parent)
    : QObject(parent)
    , m_selection(selection)
    , m_host(std::move(host)) {
    // Passes the selection's signal on as this object's own, which makes QML read the can*
    // properties and the title again.
    connect(selection, &MessageSelection::changed, this, &SelectionFlows::changed);
}

QString SelectionFlows::copyTextOf(const Message &message) {
    const MessageContent &content = message.content;
    // Only version 1 of the text type is read here; a missing, non-string or empty text gives the
    // fallback. Anything else tries the snippet's source, then an attachment's caption, and then
    // the fallback too.
    if (content.type() == QStringLiteral("text") && content.version() == 1) {
        const Json &text = content.data().is_object() && content.data().contains("text")
                               ? content.data()["text"]
                               : Json();
        if (text.is_string() && !text.get<std::string>().empty())
            return QString::fromStdString(text.get<std::string>());
        return content.fallback();
    }
    if (auto snippet = content.snippet())
        return snippet->source;
    if (content.isAttachment()) {
        if (auto caption = content.caption())
            return caption->text;
    }
    return content.fallback();
}

std::optional<QString> SelectionFlows::selectionText(const std::vector<Message> &messages,
                                                     bool direct) {
    QStringList parts;
    for (const Message &message : messages) {
        QString text = copyTextOf(message);
        if (text.isEmpty())
            continue;
        // With an author Anna and the text Hi, a group chat gives "Anna:" and "Hi" on two lines,
        // while a direct chat gives just "Hi". Messages with no text were skipped above, so a name
        // never stands alone.
        if (!direct && message.sender && !message.sender->displayName.isEmpty())
            text = message.sender->displayName + QStringLiteral(":\n") + text;
        parts << text;
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral("\n\n"));
}

std::vector<Message> SelectionFlows::selectedMessages() const {
    TimelineStore *timeline = m_host.timeline ? m_host.timeline() : nullptr;
    if (!timeline || !m_selection)
        return {};
    return m_selection->ordered(timeline->messages());
}

std::optional<QString> SelectionFlows::text() const {
    // A host without a direct callback counts as a group chat, so the names are added.
    return selectionText(selectedMessages(), m_host.direct && m_host.direct());
}

bool SelectionFlows::canDelete() const {
    TimelineStore *timeline = m_host.timeline ? m_host.timeline() : nullptr;
    const std::vector<Message> messages = selectedMessages();
    // The empty case has to be refused here, because all_of is true for an empty range.
    if (!timeline || messages.empty())
        return false;
    const bool moderates = m_host.canModerate && m_host.canModerate();
    return std::all_of(messages.begin(), messages.end(), [&](const Message &message) {
        return !message.isSystem() && (timeline->isMine(message) || moderates);
    });
}

QString SelectionFlows::title() const {
    return QStringLiteral("Выбрано: ") + QString::number(m_selection ? m_selection->count() : 0);
}

void SelectionFlows::start(const QString &messageId) {
    TimelineStore *timeline = m_host.timeline ? m_host.timeline() : nullptr;
    if (!timeline || !m_selection || m_disposed)
        return;
    if (auto message = timeline->messageById(messageId))
        m_selection->start(*message);
}

bool SelectionFlows::toggle(const QString &messageId) {
    TimelineStore *timeline = m_host.timeline ? m_host.timeline() : nullptr;
    // False is kept for a refusal by the selection itself. With no timeline, after dispose, or for
    // a message the timeline no longer finds, nothing changes and the answer is still true.
    if (!timeline || !m_selection || m_disposed)
        return true;
    const std::optional<Message> message = timeline->messageById(messageId);
    if (!message || m_selection->toggle(*message))
        return true;
    if (m_host.toast)
        m_host.toast(refusedText, AppToastTone::Caution);
    return false;
}

void SelectionFlows::copy() {
    if (m_disposed)
        return;
    if (const std::optional<QString> copied = text(); copied && m_host.copyText)
        m_host.copyText(*copied);
    // Selection mode ends even when there was no text to copy.
    if (m_selection)
        m_selection->exit();
}

void SelectionFlows::forward() {
    const std::vector<Message> messages = selectedMessages();
    if (m_disposed || messages.empty())
        return;
    QStringList ids;
    for (const Message &message : messages)
        ids << message.id;
    // No null check is needed: selectedMessages returns an empty list without a selection, and
    // that case has already returned.
    m_selection->exit();
    if (m_host.forwardMany)
        m_host.forwardMany(ids);
}

void SelectionFlows::requestDelete() {
    // A non-empty m_asking means a question is still open, so a second request is ignored until
    // answerDelete empties it.
    if (m_disposed || !m_asking.empty() || !canDelete())
        return;
    // The list is fixed before the signal goes out: a directly connected slot may answer at once,
    // and the answer applies to the messages the question counted, even if the selection has
    // changed since.
    m_asking = selectedMessages();
    Q_EMIT deleteConfirmationRequested(QStringLiteral("Удалить сообщения (") +
                                           QString::number(m_asking.size()) + QStringLiteral(")?"),
                                       deleteText);
}

void SelectionFlows::answerDelete(bool yes) {
    // Emptied whatever the answer is, so a "no" allows a new request and a repeated "yes" finds
    // nothing to delete.
    std::vector<Message> messages = std::exchange(m_asking, {});
    if (!yes || m_disposed || messages.empty())
        return;
    if (m_selection)
        m_selection->exit();
    TimelineStore *timeline = m_host.timeline ? m_host.timeline() : nullptr;
    fireAndForget(deleteInTurn(timeline, std::move(messages), this, m_host.toast),
                  QStringLiteral("delete selection"));
}

void SelectionFlows::dispose() {
    m_disposed = true;
    // Drops an unanswered question, so a late answer deletes nothing.
    m_asking.clear();
}

} // namespace velmorix
