#pragma once

#include "composer_inputs.h"
#include "composer_mentions.h"
#include "conversation_editing.h"
#include "conversation_sending.h"
#include "core/ui/store_binding.h"
#include "link_preview_draft.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <memory>

class QQuickItem;

namespace velmorix {

class DraftComposerInputs;

// The bottom of the conversation: which composer shows and what it is
// given, the attach menu's answers, drops, and the sends behind them. The
// conversation view state owns one; the stores stay the host's.
class ComposerWiring : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ConversationViewState")
    // The composer's inputs: the edited message's while editing, else the
    // new message's.
    Q_PROPERTY(velmorix::ComposerInputs *inputs READ inputs NOTIFY inputsChanged)
    Q_PROPERTY(velmorix::ComposerMentions *mentions READ mentions CONSTANT)
    Q_PROPERTY(velmorix::ConversationEditing *editing READ editing CONSTANT)
    // The new message's link preview draft; null without a composer text.
    Q_PROPERTY(velmorix::LinkPreviewDraft *linkPreview READ linkPreview NOTIFY inputsChanged)
    // Files can be attached and dropped: the chat has an upload store.
    Q_PROPERTY(bool acceptsFiles READ acceptsFiles NOTIFY inputsChanged)
    // The files given to this chat and not yet taken by a send, in the order
    // given: one map each with "id", "name", "size" and "failed". They go
    // out with the next send, so the composer shows them.
    Q_PROPERTY(QVariantList staged READ staged NOTIFY stagedChanged)
public:
    explicit ComposerWiring(QObject *parent = nullptr);
    ~ComposerWiring() override;

    void setTimeline(TimelineStore *timeline);
    void setTyping(TypingStore *typing);
    void setChatId(const QString &chatId);
    void setUploads(AttachmentUploadStore *uploads);
    // The chat's composer text: an object with a `text` property.
    void setDraftText(QObject *text);
    // The host's callbacks: sending(clientId, text, replyToId), sent(clientId),
    // sendFailed(clientId), retried(clientId).
    void setActions(QObject *actions);
    // The chat's mention draft over the composer text.
    void setMentionDraft(MentionDraft *draft);

    [[nodiscard]] ComposerMentions *mentions() const { return m_mentions.get(); }
    [[nodiscard]] ConversationEditing *editing() const { return m_editing.get(); }
    [[nodiscard]] LinkPreviewDraft *linkPreview() const { return m_linkPreview.get(); }
    [[nodiscard]] MentionDraft *mentionDraft() const { return m_mentionDraft; }
    // Keys the field passes on: Escape ends an edit, the rest go to the
    // mention panel.
    bool onComposerKey(int key, int modifiers, bool repeat);
    // The timeline notified: the edit follows it.
    void timelineChanged();
    // The application came back to the front.
    void resumed();

    [[nodiscard]] ComposerInputs *inputs() const;
    [[nodiscard]] bool acceptsFiles() const { return m_uploads != nullptr; }
    [[nodiscard]] ConversationSending &sending() { return m_sending; }
    [[nodiscard]] TypingStore *typing() const { return m_typing; }
    [[nodiscard]] const QString &chatId() const { return m_chatId; }
    [[nodiscard]] QObject *draftText() const { return m_draftText; }
    [[nodiscard]] bool hasGifStore() const;
    [[nodiscard]] QVariantList staged() const;

    // The attach menu's answer: an AttachmentMenuState choice, or nothing.
    Q_INVOKABLE void attachChosen(const QVariant &choice);
    // Files let go over the conversation.
    Q_INVOKABLE void dropped(const QList<QUrl> &urls);
    Q_INVOKABLE void retry(const QString &messageId);
    // Takes a staged file back before it is sent.
    Q_INVOKABLE void unstage(const QString &uploadId);

    // The composer's own steps.
    void openAttachMenu(QPointF anchor);
    void pickGif(QObject *anchor);

    void dispose();

Q_SIGNALS:
    void inputsChanged();
    void stagedChanged();
    // Opens the attach menu at `anchor` (global coordinates).
    void attachMenuRequested(QPointF anchor);

private:
    QCoro::Task<void> runGifPicker(QPointer<QQuickItem> anchor);
    QCoro::Task<void> runCamera();
    QCoro::Task<void> runSnippet();
    void composeSnippet();
    [[nodiscard]] DraftBookkeeping bookkeeping() const;
    void rebuildLinkPreview();
    void followComposer();

    ConversationSending m_sending;
    std::unique_ptr<DraftComposerInputs> m_draft;
    std::unique_ptr<ComposerMentions> m_mentions;
    std::unique_ptr<ConversationEditing> m_editing;
    std::unique_ptr<LinkPreviewDraft> m_linkPreview;
    QPointer<MentionDraft> m_mentionDraft;
    QPointer<ComposerInputs> m_shownInputs;
    QPointer<TimelineStore> m_timeline;
    QPointer<TypingStore> m_typing;
    StoreBinding<AttachmentUploadStore> m_uploads;
    QPointer<QObject> m_draftText;
    QPointer<QObject> m_actions;
    QString m_chatId;
    bool m_disposed = false;
};

} // namespace velmorix
