#pragma once

#include "conversation_mentions.h"
#include "conversation_threads.h"
#include "core/instant.h"
#include "core/ui/store_binding.h"
#include "features/messages/domain/message.h"
#include "message_menu_entries.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

template<typename T> class QPromise;

namespace velmorix {

class ConversationViewState;
class MessageSelection;
class TimelineStore;

// What the conversation does with single messages: the menu's entries and
// reactions, the chips and hover buttons of a bubble, and the flows behind
// them (reply, delete after a confirmation, pin and unpin, copy, react,
// receipts). Reads its inputs from the view's state; dialogs, toasts and the
// view's own flows are asked for through signals.
class ConversationActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::ConversationViewState *view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(QStringList reactionChoices READ reactionChoices NOTIFY revisionChanged)
    // A group whose host can open and start threads: the hover button and
    // the menu entry "Обсудить в ветке" / "Открыть ветку".
    Q_PROPERTY(bool offersThreads READ offersThreads NOTIFY revisionChanged)
    // The chat has people from outside the workspace: a mention opens a card.
    Q_PROPERTY(bool external MEMBER m_external NOTIFY revisionChanged)
    Q_MOC_INCLUDE("conversation_view_state.h")
public:
    struct Environment {
        Clock clock = systemNow;
        // Puts plain text on the clipboard.
        std::function<void(const QString &)> writeText;
        // Copies an attachment message's file; none: no file copying.
        std::function<void(const Message &)> copyAttachment;
        // One page of the chat's members; none: a mention asks no roster.
        std::function<QCoro::Task<ChatMemberPage>(std::optional<QString>)> loadMembers;
    };

    explicit ConversationActions(QObject *parent = nullptr);
    ConversationActions(Environment environment, QObject *parent);
    ~ConversationActions() override;

    [[nodiscard]] ConversationViewState *view() const { return m_view; }
    void setView(ConversationViewState *view);
    [[nodiscard]] int revision() const { return m_revision; }
    [[nodiscard]] QStringList reactionChoices() const;
    [[nodiscard]] bool offersThreads() const;

    // The entries of a message's menu; none for a message without actions.
    [[nodiscard]] std::vector<MessageMenuAction> entriesFor(const QString &messageId);
    // {entries: [{key, label, iconCodePoint, destructive}], reactions:
    // [emoji], chosen}; empty when the message offers nothing.
    Q_INVOKABLE [[nodiscard]] QVariantMap menuFor(const QString &messageId);
    // Runs the entry `key` of the message's menu.
    Q_INVOKABLE void choose(const QString &messageId, const QString &key);
    Q_INVOKABLE [[nodiscard]] QVariantList chipsFor(const QString &messageId, int revision) const;
    Q_INVOKABLE [[nodiscard]] QVariantList hoverActionsFor(const QString &messageId,
                                                           int revision) const;
    // Whether the bubble answers a right click at all.
    Q_INVOKABLE [[nodiscard]] bool hasMenu(const QString &messageId, int revision) const;
    Q_INVOKABLE void react(const QString &messageId, const QString &emoji);
    // {messageId, chatId, fileName, mimeType, payload} for a message that can
    // be dragged onto a chat; empty otherwise.
    Q_INVOKABLE [[nodiscard]] QVariantMap dragFor(const QString &messageId, int revision) const;
    // Whether dragFor has anything for the message: asked by every row, so
    // it makes no map.
    Q_INVOKABLE [[nodiscard]] bool canDrag(const QString &messageId, int revision) const;

    Q_INVOKABLE void reply(const QString &messageId);
    // Asks first (confirmationRequested), deletes on a yes.
    Q_INVOKABLE void remove(const QString &messageId);
    Q_INVOKABLE void answerConfirmation(int token, bool yes);
    Q_INVOKABLE void pin(const QString &messageId);
    Q_INVOKABLE void unpinById(const QString &messageId);
    Q_INVOKABLE void copy(const QString &messageId);
    Q_INVOKABLE void startSelection(const QString &messageId);
    // A tap on a mention: opens the person or tells why not.
    Q_INVOKABLE void openMention(const QString &userId, const QString &displayName);
    // Opens the message's thread, or asks a title and starts one. The host's
    // openThread(threadId) and startThread(messageId, title) carry it out; a
    // startThread that answers true reports its end with threadStartSettled.
    Q_INVOKABLE void thread(const QString &messageId);
    // The title sheet's answer to threadTitleRequested: the title, or
    // undefined when dismissed.
    Q_INVOKABLE void answerThreadTitle(const QVariant &title);
    Q_INVOKABLE void threadStartSettled();
    [[nodiscard]] ConversationThreads *threads() const { return m_threads; }
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void viewChanged();
    void revisionChanged();
    void toastRequested(const QString &text, int tone);
    // A destructive question: title, text, confirmLabel; answered with
    // answerConfirmation(token, yes).
    void confirmationRequested(int token, const QVariantMap &options);
    void composerFocusRequested();
    void receiptsRequested(const QString &messageId);
    void selectRequested(const QString &messageId);
    void forwardRequested(const QStringList &messageIds);
    void editRequested(const QString &messageId);
    void openUserRequested(const QString &userId);
    void profileCardRequested(const QString &userId);
    // Ask for a new thread's title; answered with answerThreadTitle.
    void threadTitleRequested(const QString &suggested);

private:
    struct Offer;
    [[nodiscard]] Offer offerFor(const Message &message) const;
    [[nodiscard]] std::optional<Message> message(const QString &id) const;
    [[nodiscard]] TimelineStore *timeline() const;
    void bump();
    void followTimeline();
    void failed(const std::optional<QString> &error);
    QCoro::Task<void> deleteConfirmed(QString messageId);
    QCoro::Task<void> togglePin(QString messageId, bool byId);
    QCoro::Task<void> mentionTapped(MentionTarget target);
    [[nodiscard]] bool hostHas(const char *signature) const;
    static QCoro::Task<std::optional<QString>> askTitle(QPointer<ConversationActions> self,
                                                        QString suggested);
    static QCoro::Task<void> startThread(QPointer<ConversationActions> self, Message message,
                                         std::optional<QString> title);
    void settle(std::shared_ptr<QPromise<std::optional<QString>>> &pending,
                std::optional<QString> value);

    Environment m_env;
    StoreBinding<ConversationViewState> m_view;
    StoreBinding<TimelineStore> m_watched;
    QHash<int, QString> m_pendingDeletes;
    int m_nextToken = 1;
    int m_revision = 0;
    std::uint64_t m_timelineRevision = 0;
    bool m_external = false;
    bool m_disposed = false;
    QPointer<ConversationThreads> m_threads;
    std::shared_ptr<QPromise<std::optional<QString>>> m_titleAnswer;
    std::shared_ptr<QPromise<std::optional<QString>>> m_startAnswer;
};

} // namespace velmorix
