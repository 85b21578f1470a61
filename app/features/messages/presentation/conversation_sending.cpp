/*
 * Sends what the composer holds: text, picked, pasted or dropped files, GIFs and code snippets,
 * and retries failed messages. The ways of adding files meet in sendJustPicked, which empties the
 * draft and calls send; send then chooses between a file send and a plain text message. For both
 * of these the draft bookkeeping hears of the start first and later of success or failure under
 * the same client id. File sends run detached on their own copies and guarded pointers, so they
 * can finish after the view has gone.
 */
#include "conversation_sending.h"

#include "core/async.h"
#include "features/gifs/data/gif_store.h"
#include "features/messages/domain/message_text.h"

#include <QHash>
#include <QSet>

namespace velmorix {

namespace {

// The first text is for a draft that went back into the field, the second for a field that already
// held something else.
const QString restoredText =
    QStringLiteral("Не удалось отправить — текст вернули в поле, попробуйте ещё раз");
const QString notRestoredText = QStringLiteral("Не удалось отправить — попробуйте ещё раз");

// A send that fails by throwing counts as not taken.
QCoro::Task<bool> outcomeOf(QCoro::Task<bool> send) {
    try {
        // Awaited inside the try, so that an exception from the send is caught here and does not
        // reach the caller.
        co_return co_await std::move(send);
    } catch (...) {
        co_return false;
    }
}

// Settles the draft by `send` once every send beside it has finished too.
QCoro::Task<bool> confirm(DraftBookkeeping bookkeeping, QString clientId, QCoro::Task<bool> send,
                          std::vector<QCoro::Task<bool>> alongside = {}) {
    QCoro::Task<bool> first = outcomeOf(std::move(send));
    // This result alone decides the outcome. The sends beside it are waited for, but their results
    // are dropped, so a draft can count as sent although a later file of its album failed.
    const bool sent = co_await std::move(first);
    for (QCoro::Task<bool> &other : alongside) {
        QCoro::Task<bool> waiting = outcomeOf(std::move(other));
        (void)co_await std::move(waiting);
    }
    if (sent && bookkeeping.sent)
        bookkeeping.sent(clientId);
    else if (!sent && bookkeeping.sendFailed)
        bookkeeping.sendFailed(clientId);
    co_return sent;
}

// The uploads of one file send become attachment messages once they are
// sendable; those that never are leave failed rows. Runs after the view.
QCoro::Task<void> persistFileSends(QPointer<TimelineStore> timeline,
                                   QPointer<AttachmentUploadStore> uploads,
                                   DraftBookkeeping bookkeeping,
                                   std::vector<PendingUpload> sendList,
                                   QHash<QString, QString> messageIds, QString firstId,
                                   QString text, std::vector<MentionSpan> mentions,
                                   bool suppressLinkPreview, std::optional<QString> albumId) {
    // Stays empty when the upload store is gone, which leads to the same path as a failed take:
    // the rows fail and the draft is reported as failed.
    std::vector<PendingUpload> taken;
    if (uploads) {
        try {
            auto taking = uploads->takeForSend();
            taken = co_await std::move(taking);
        } catch (...) {
            // Nothing may stay pending: every row of this send fails below.
            detail::logDetachedFailure(QStringLiteral("file send"), std::current_exception());
            taken.clear();
        }
    }
    std::vector<std::pair<PendingUpload, Attachment>> ready;
    QSet<QString> readyIds;
    for (const PendingUpload &upload : taken) {
        // Only uploads that have an attachment and got a row in sendFiles go on; messageIds is
        // keyed by upload id.
        std::optional<Attachment> attachment = upload.messageAttachment();
        if (!attachment || !messageIds.contains(upload.id))
            continue;
        readyIds.insert(upload.id);
        ready.emplace_back(upload, std::move(*attachment));
    }
    for (const PendingUpload &upload : sendList) {
        if (readyIds.contains(upload.id) || !timeline)
            continue;
        const QString messageId = messageIds.value(upload.id);
        // The row may have left the timeline during the wait, so it is looked up before being
        // marked as failed.
        if (timeline->holds(messageId))
            timeline->failPendingAttachment(messageId);
    }
    if (ready.empty() || !timeline) {
        if (bookkeeping.sendFailed)
            bookkeeping.sendFailed(firstId);
        co_return;
    }
    // Kept apart from the others because the first upload's id doubles as the draft's client id,
    // and its send carries the text.
    std::optional<QCoro::Task<bool>> first;
    std::vector<QCoro::Task<bool>> others;
    for (auto &[upload, attachment] : ready) {
        const bool isFirst = upload.id == firstId;
        // Caption, mentions and the link preview choice go with the first file only; otherwise an
        // album of three would repeat the text three times.
        std::optional<QString> caption =
            isFirst && !text.isEmpty() ? std::optional(text) : std::nullopt;
        QCoro::Task<bool> sending = timeline->sendAttachment(
            std::move(attachment), std::move(caption),
            isFirst ? mentions : std::vector<MentionSpan>{}, upload.operationId, albumId,
            messageIds.value(upload.id), isFirst && suppressLinkPreview, upload.id);
        if (isFirst)
            first.emplace(std::move(sending));
        else
            others.push_back(std::move(sending));
    }
    // The first file never became sendable, although others did. With files a, b and c and a
    // missing, b and c are still sent without a caption, while the draft is reported as failed
    // because its text went nowhere.
    if (!first) {
        if (bookkeeping.sendFailed)
            bookkeeping.sendFailed(firstId);
        // Nothing waits for these sends any more; outcomeOf turns a throw into a plain false.
        for (QCoro::Task<bool> &other : others)
            fireAndForget(outcomeOf(std::move(other)), QStringLiteral("file send"));
        co_return;
    }
    QCoro::Task<bool> settling =
        confirm(std::move(bookkeeping), std::move(firstId), std::move(*first), std::move(others));
    (void)co_await std::move(settling);
}

} // namespace

ConversationSending::ConversationSending(QObject *parent)
    : QObject(parent) {
}

ConversationSending::~ConversationSending() = default;

// Only raises the flag. Sends already running go on, while the steps that need the view, such as
// toasts and sending after a pick, check it and stay away.
void ConversationSending::dispose() {
    m_disposed = true;
}

ToastMessenger *ConversationSending::toastHost() const {
    return m_toastHost ? m_toastHost() : nullptr;
}

void ConversationSending::toast(ToastMessenger *host, const QString &text) const {
    if (host && !text.isEmpty())
        showToastOn(*host, text, AppToastTone::Failure);
}

// Reads the text property of the draft's controller; without a draft or a controller the text
// counts as empty.
QString ConversationSending::draftText() const {
    QObject *holder = m_draft ? m_draft->controller() : nullptr;
    return holder ? holder->property("text").toString() : QString();
}

// Answers true when the message is taken care of: handed to the file send, sent, or still standing
// as a row in the timeline. False means there was no timeline, nothing to send, or a failed send
// that left no row.
QCoro::Task<bool> ConversationSending::send(QString text, std::vector<MentionSpan> mentions,
                                            bool suppressLinkPreview) {
    QPointer<ConversationSending> self(this);
    if (m_typing)
        m_typing->stoppedTypingIn(m_chatId);
    const QString trimmed = sendableText(text);
    QPointer<TimelineStore> timeline = m_timeline;
    if (!timeline)
        co_return false;
    // Read before the send starts, so the bookkeeping gets the reply target as it stood when the
    // user sent.
    const std::optional<QString> replyToId =
        timeline->replyTarget() ? std::optional(timeline->replyTarget()->id) : std::nullopt;
    // Checked before the empty text test, because files may go without a caption. True comes back
    // at once; the outcome of the files reaches the bookkeeping later.
    if (m_uploads && m_uploads->canRequestSend()) {
        sendFiles(trimmed, mentions, suppressLinkPreview, replyToId);
        co_return true;
    }
    if (trimmed.isEmpty())
        co_return false;
    // One id ties together the bookkeeping, the timeline's row and the holds check after a
    // failure.
    const QString clientId = timeline->newClientId();
    if (m_bookkeeping.sending)
        m_bookkeeping.sending(clientId, trimmed, replyToId);
    ToastMessenger *host = toastHost();
    // The wait below may outlast the messenger; the guarded pointer then reads null and toast
    // shows nothing.
    QPointer<ToastMessenger> guardedHost(host);
    QCoro::Task<bool> sending =
        timeline->send(trimmed, clientId, std::move(mentions), suppressLinkPreview);
    QCoro::Task<bool> settling = confirm(m_bookkeeping, clientId, std::move(sending));
    const bool sent = co_await std::move(settling);
    if (sent)
        co_return true;
    // A failed send whose row is still in the timeline counts as taken: the text lives on in that
    // row, so it need not return to the field.
    if (timeline && timeline->holds(clientId))
        co_return true;
    if (self && !m_disposed) {
        // The composer puts the text back only into an empty field.
        toast(guardedHost, draftText().isEmpty() ? restoredText : notRestoredText);
    }
    co_return false;
}

void ConversationSending::sendFiles(const QString &text, const std::vector<MentionSpan> &mentions,
                                    bool suppressLinkPreview,
                                    const std::optional<QString> &replyToId) {
    if (!m_uploads || !m_timeline)
        return;
    // A snapshot of the uploads that have not failed. Rows, album and the detached send all work
    // from this list, whatever is attached later.
    std::vector<PendingUpload> sendList;
    for (const PendingUpload &upload : m_uploads->uploads())
        if (upload.phase != UploadPhase::failed)
            sendList.push_back(upload);
    if (sendList.empty())
        return;
    const QString firstId = sendList.front().id;
    if (m_bookkeeping.sending)
        m_bookkeeping.sending(firstId, text, replyToId);
    // Two or more files share an album id; a single file gets none.
    const std::optional<QString> albumId =
        sendList.size() >= 2 ? std::optional(m_timeline->newClientId()) : std::nullopt;
    QHash<QString, QString> messageIds;
    for (std::size_t i = 0; i < sendList.size(); ++i) {
        const PendingUpload &upload = sendList[i];
        const bool isFirst = i == 0;
        // The rows appear before the uploads are finished. The id of each row is kept under its
        // upload's id, so that persistFileSends can complete or fail the right one.
        messageIds.insert(upload.id,
                          m_timeline->beginAttachmentSend(
                              upload.optimisticAttachment(),
                              isFirst && !text.isEmpty() ? std::optional(text) : std::nullopt,
                              isFirst ? mentions : std::vector<MentionSpan>{}, albumId,
                              isFirst && suppressLinkPreview, upload.id));
    }
    // Passed by value throughout, since the references given to this method end before the
    // detached send does.
    fireAndForget(persistFileSends(m_timeline, m_uploads, m_bookkeeping, std::move(sendList),
                                   std::move(messageIds), firstId, text, mentions,
                                   suppressLinkPreview, albumId),
                  QStringLiteral("file send"));
}

// Sends whatever is attached together with the current draft. Failed uploads are removed first,
// and if nothing sendable remains the draft stays untouched.
void ConversationSending::sendJustPicked() {
    if (!m_uploads)
        return;
    std::vector<QString> failed;
    std::optional<QString> firstError;
    for (const PendingUpload &upload : m_uploads->uploads()) {
        if (upload.phase != UploadPhase::failed)
            continue;
        // Only the first failed upload's error is shown, so three failures bring at most one
        // toast.
        if (failed.empty())
            firstError = upload.error;
        failed.push_back(upload.id);
    }
    if (!failed.empty()) {
        if (firstError && !m_disposed)
            toast(toastHost(), *firstError);
        // Cancelled only after the walk over the uploads has ended, so the list is not changed
        // while it is being read.
        for (const QString &id : failed)
            m_uploads->cancel(id);
    }
    if (!m_uploads->canRequestSend())
        return;
    QString text;
    std::vector<MentionSpan> spans;
    bool suppress = false;
    if (m_draft) {
        // Text, mentions and the preview choice are all read before the field is emptied below;
        // the other order would send an empty caption.
        text = draftText().trimmed();
        spans = m_draft->spansForSend();
        suppress = m_draft->linkPreviewSuppressed();
        (void)m_draft->takeDismissed();
        if (QObject *holder = m_draft->controller())
            holder->setProperty("text", QString());
        m_draft->clearMentions();
    }
    fireAndForget(send(std::move(text), std::move(spans), suppress),
                  QStringLiteral("send picked files"));
}

QCoro::Task<void> ConversationSending::retry(QString messageId) {
    QPointer<ConversationSending> self(this);
    QPointer<TimelineStore> timeline = m_timeline;
    if (!timeline)
        co_return;
    const std::optional<Message> message = timeline->messageById(messageId);
    if (!message || !timeline->canRetry(*message))
        co_return;
    // Copied before the wait, so the callback can be tested afterwards without reaching into the
    // object.
    const DraftBookkeeping bookkeeping = m_bookkeeping;
    QCoro::Task<bool> retrying = timeline->retry(*message);
    QCoro::Task<bool> outcome = outcomeOf(std::move(retrying));
    const bool queued = co_await std::move(outcome);
    // Reported only when the retry was taken and the message has a client id, the key the
    // bookkeeping works with.
    if (queued && self && !m_disposed && message->clientId && bookkeeping.retried)
        bookkeeping.retried(*message->clientId);
}

// Answers whether the clipboard's content was taken as files, not whether sending them succeeded.
QCoro::Task<bool> ConversationSending::pasteFiles() {
    QPointer<ConversationSending> self(this);
    if (!m_uploads)
        co_return false;
    const bool took = m_uploads->attachFromClipboard();
    if (!took)
        co_return false;
    if (self && !m_disposed)
        sendJustPicked();
    co_return true;
}

QCoro::Task<void> ConversationSending::attachPicked(AttachmentKind kind) {
    QPointer<ConversationSending> self(this);
    QPointer<AttachmentUploadStore> uploads = m_uploads;
    if (!uploads)
        co_return;
    auto picking = uploads->attach(kind);
    co_await std::move(picking);
    // The view may have closed while the picker was open; the picked files are then not sent from
    // here. Whether there is anything to send is left to sendJustPicked.
    if (self && !m_disposed)
        sendJustPicked();
}

QCoro::Task<void> ConversationSending::attachPhotograph(QByteArray png) {
    if (!m_uploads || m_disposed || png.isEmpty())
        co_return;
    if (m_uploads->attachPhotograph(std::move(png)) && !m_disposed)
        sendJustPicked();
}

QCoro::Task<bool> ConversationSending::drop(QList<QUrl> urls) {
    if (!m_uploads || m_disposed)
        co_return false;
    // Only local files are handed on; other addresses are left out.
    std::vector<DroppedItem> items = droppedItemsFrom(urls);
    // False when no item could be made from the addresses or the upload store took none of them.
    if (items.empty() || !m_uploads->attachDropped(std::move(items)))
        co_return false;
    if (!m_disposed)
        sendJustPicked();
    co_return true;
}

QCoro::Task<void> ConversationSending::sendGif(GifItem gif, QPointer<GifStore> store) {
    QPointer<TimelineStore> timeline = m_timeline;
    if (!timeline || m_disposed)
        co_return;
    QPointer<ToastMessenger> host(toastHost());
    QCoro::Task<bool> sending = timeline->sendGif(gif.assetId, gif.spokenName(), gif.provider);
    QCoro::Task<bool> outcome = outcomeOf(std::move(sending));
    const bool sent = co_await std::move(outcome);
    if (!sent) {
        toast(host, QStringLiteral("Не удалось отправить GIF"));
        co_return;
    }
    // Only a GIF that was really sent is remembered as recent; the store may have gone during the
    // wait.
    if (store)
        fireAndForget(store->remember(std::move(gif)), QStringLiteral("recent GIF"));
}

// No draft bookkeeping takes part here: a failure, thrown or answered, ends in a toast.
QCoro::Task<void> ConversationSending::sendSnippet(CodeSnippet snippet) {
    QPointer<TimelineStore> timeline = m_timeline;
    if (!timeline || m_disposed)
        co_return;
    QPointer<ToastMessenger> host(toastHost());
    QCoro::Task<bool> sending = timeline->sendSnippet(std::move(snippet));
    QCoro::Task<bool> outcome = outcomeOf(std::move(sending));
    if (!co_await std::move(outcome))
        toast(host, QStringLiteral("Не удалось отправить сниппет"));
}

} // namespace velmorix
