#pragma once

#include "composer_inputs.h"
#include "core/ui/toast_messenger.h"
#include "features/attachments/data/attachment_upload_store.h"
#include "features/gifs/domain/gif_item.h"
#include "features/messages/data/timeline_store.h"
#include "features/typing/typing_store.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

class GifStore;

// The chat's draft bookkeeping: the home shell keeps the server draft in
// step through these. Each may be empty.
struct DraftBookkeeping {
    std::function<void(const QString &clientId, const QString &text,
                       const std::optional<QString> &replyToId)>
        sending;
    std::function<void(const QString &clientId)> sent;
    std::function<void(const QString &clientId)> sendFailed;
    std::function<void(const QString &clientId)> retried;
};

// Turns what the composer and the attachment entry points give into sends
// on the chat's timeline store: texts, files as one album with the text as
// caption, GIFs and snippets, and retries of failed own messages. The sends
// it starts go on after the view is gone; only toasts and the composer's
// draft wait for the view.
class ConversationSending final : public QObject {
    Q_OBJECT
public:
    explicit ConversationSending(QObject *parent = nullptr);
    ~ConversationSending() override;

    void setTimeline(TimelineStore *timeline) { m_timeline = timeline; }
    void setUploads(AttachmentUploadStore *uploads) { m_uploads = uploads; }
    void setTyping(TypingStore *typing) { m_typing = typing; }
    void setChatId(const QString &chatId) { m_chatId = chatId; }
    void setBookkeeping(DraftBookkeeping bookkeeping) { m_bookkeeping = std::move(bookkeeping); }
    // The composer of a new message, whose text goes with picked files.
    void setDraft(ComposerInputs *draft) { m_draft = draft; }
    // Where toasts show; taken before an await, so that they outlive the view.
    void setToastHost(std::function<ToastMessenger *()> host) { m_toastHost = std::move(host); }

    [[nodiscard]] TimelineStore *timeline() const { return m_timeline; }
    [[nodiscard]] AttachmentUploadStore *uploads() const { return m_uploads; }

    // True when the send was taken (a file send counts at once).
    QCoro::Task<bool> send(QString text, std::vector<MentionSpan> mentions,
                           bool suppressLinkPreview);
    // After files were picked, pasted, photographed or dropped: reports and
    // drops failed ones, then sends the rest with the composer's text.
    void sendJustPicked();
    QCoro::Task<void> retry(QString messageId);
    // True when files came from the clipboard (and went out).
    QCoro::Task<bool> pasteFiles();
    QCoro::Task<void> attachPicked(AttachmentKind kind);
    QCoro::Task<void> attachPhotograph(QByteArray png);
    // Only local files are handed on; true when some were taken and sent.
    QCoro::Task<bool> drop(QList<QUrl> urls);
    QCoro::Task<void> sendGif(GifItem gif, QPointer<GifStore> store);
    QCoro::Task<void> sendSnippet(CodeSnippet snippet);

    // The view went away: nothing is shown any more; sends go on.
    void dispose();
    [[nodiscard]] bool isMounted() const { return !m_disposed; }

private:
    void sendFiles(const QString &text, const std::vector<MentionSpan> &mentions,
                   bool suppressLinkPreview, const std::optional<QString> &replyToId);
    void toast(ToastMessenger *host, const QString &text) const;
    [[nodiscard]] ToastMessenger *toastHost() const;
    [[nodiscard]] QString draftText() const;

    QPointer<TimelineStore> m_timeline;
    QPointer<AttachmentUploadStore> m_uploads;
    QPointer<TypingStore> m_typing;
    QPointer<ComposerInputs> m_draft;
    QString m_chatId;
    DraftBookkeeping m_bookkeeping;
    std::function<ToastMessenger *()> m_toastHost;
    bool m_disposed = false;
};

} // namespace velmorix
