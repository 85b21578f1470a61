#pragma once

#include "composer_inputs.h"
#include "conversation_sending.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariant>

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
    // The composer's inputs: the new message's.
    Q_PROPERTY(velmorix::ComposerInputs *inputs READ inputs NOTIFY inputsChanged)
    // Files can be attached and dropped: the chat has an upload store.
    Q_PROPERTY(bool acceptsFiles READ acceptsFiles NOTIFY inputsChanged)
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

    [[nodiscard]] ComposerInputs *inputs() const;
    [[nodiscard]] bool acceptsFiles() const { return m_uploads != nullptr; }
    [[nodiscard]] ConversationSending &sending() { return m_sending; }
    [[nodiscard]] TypingStore *typing() const { return m_typing; }
    [[nodiscard]] const QString &chatId() const { return m_chatId; }
    [[nodiscard]] QObject *draftText() const { return m_draftText; }
    [[nodiscard]] bool hasGifStore() const;

    // The attach menu's answer: an AttachmentMenuState choice, or nothing.
    Q_INVOKABLE void attachChosen(const QVariant &choice);
    // Files let go over the conversation.
    Q_INVOKABLE void dropped(const QList<QUrl> &urls);
    Q_INVOKABLE void retry(const QString &messageId);

    // The composer's own steps.
    void openAttachMenu(QPointF anchor);
    void pickGif(QObject *anchor);

    void dispose();

Q_SIGNALS:
    void inputsChanged();
    // Opens the attach menu at `anchor` (global coordinates).
    void attachMenuRequested(QPointF anchor);

private:
    QCoro::Task<void> runGifPicker(QPointer<QQuickItem> anchor);
    QCoro::Task<void> runCamera();
    void composeSnippet();
    [[nodiscard]] DraftBookkeeping bookkeeping() const;

    ConversationSending m_sending;
    std::unique_ptr<DraftComposerInputs> m_draft;
    QPointer<TimelineStore> m_timeline;
    QPointer<TypingStore> m_typing;
    QPointer<AttachmentUploadStore> m_uploads;
    QPointer<QObject> m_draftText;
    QPointer<QObject> m_actions;
    QMetaObject::Connection m_uploadsConnection;
    QString m_chatId;
    bool m_disposed = false;
};

} // namespace velmorix
