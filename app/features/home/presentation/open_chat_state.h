#pragma once

#include "core/ui/toast_messenger.h"
#include "features/home/presentation/home_screen_state.h"
#include "features/home/presentation/open_chat_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

template<typename T> class QPromise;

namespace velmorix {

// What the home screen hands the open-chat pane besides the services.
struct OpenChatInputs {
    std::optional<ChatListItem> chat;
    // Opens the thread's parent group; empty when the chat is no thread.
    std::function<void()> onOpenParent;
    // Opens the parent group at a message; empty when the chat is no thread.
    std::function<void(const QString &messageId)> onOpenInParent;
    // Creates a thread on a message of this chat (a blank title leaves it
    // untitled) and shows it; completes once the server answered.
    std::function<QCoro::Task<void>(QString messageId, QString title)> onStartThread;
};

// The pane of the selected chat: it takes the chat's timeline and uploads
// from the home screen once, keeps the composer text in step with the server
// draft, finds a direct chat's counterpart, reads the user's standing in the
// group that grants rights here, reads a thread's root message, builds the
// thread controls and runs forwarding. Results that arrive after `dispose`
// are dropped.
class OpenChatState : public QObject {
    Q_OBJECT
    // The QML path: the home screen supplies the chat and the services.
    Q_PROPERTY(velmorix::HomeScreenState *home READ home WRITE setHome NOTIFY inputsChanged)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY inputsChanged)
    Q_PROPERTY(QObject *timeline READ timelineObject NOTIFY changed)
    Q_PROPERTY(QObject *uploads READ uploads NOTIFY changed)
    Q_PROPERTY(velmorix::DraftText *composer READ composer NOTIFY changed)
    Q_PROPERTY(QString chatKind READ chatKind NOTIFY changed)
    Q_PROPERTY(QString chatTitle READ chatTitle NOTIFY changed)
    // "public" or "private" for a group, as the server sends it; empty when
    // unknown.
    Q_PROPERTY(QString chatAccessType READ chatAccessType NOTIFY changed)
    Q_PROPERTY(QString selfId READ selfIdText NOTIFY changed)
    Q_PROPERTY(bool moderator READ moderator NOTIFY changed)
    Q_PROPERTY(bool canPin READ canPin NOTIFY changed)
    Q_PROPERTY(QString counterpartId READ counterpartId NOTIFY changed)
    Q_PROPERTY(bool isThread READ isThread NOTIFY changed)
    Q_PROPERTY(QString threadParentTitle READ threadParentTitle NOTIFY changed)
    Q_PROPERTY(bool threadManageable READ threadManageable NOTIFY changed)
    Q_PROPERTY(bool hasThreadRoot READ hasThreadRoot NOTIFY changed)
    // The thread menu's row: {title, replyCount, lastReplyAt (ms, 0 for none),
    // joined, archived, notify}; empty unless the chat is a thread.
    Q_PROPERTY(QVariantMap threadRow READ threadRow NOTIFY changed)
    // The root card's values: {authorName, text, deleted}; empty until the
    // root message has been read.
    Q_PROPERTY(QVariantMap threadRootCard READ threadRootCard NOTIFY changed)
public:
    explicit OpenChatState(QObject *parent = nullptr);
    ~OpenChatState() override;

    [[nodiscard]] HomeScreenState *home() const { return m_home; }
    void setHome(HomeScreenState *home);
    [[nodiscard]] const QString &chatId() const { return m_chatId; }
    void setChatId(const QString &chatId);
    // The C++ path (tests): inputs and services at once, before `start`.
    void configure(OpenChatInputs inputs, OpenChatServices services);

    // The first show: runs the scope steps once. Idempotent.
    Q_INVOKABLE void start();
    // The pane goes: the draft is saved, the standing subscription ends.
    // Idempotent.
    Q_INVOKABLE void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    [[nodiscard]] TimelineStore *timeline() const { return m_timeline; }
    [[nodiscard]] QObject *timelineObject() const { return m_timeline; }
    [[nodiscard]] QObject *uploads() const { return m_uploads; }
    [[nodiscard]] DraftText *composer() const { return m_composer; }
    [[nodiscard]] QString chatKind() const;
    [[nodiscard]] QString chatTitle() const;
    [[nodiscard]] QString chatAccessType() const;
    [[nodiscard]] bool isThread() const;
    [[nodiscard]] bool isDirect() const;
    // The thread's parent when it has one, else this chat: rights and
    // members are read there.
    [[nodiscard]] QString rightsChatId() const;
    // For a direct chat the directory's colleague, else the last one found.
    [[nodiscard]] std::optional<WorkspaceUser> counterpart() const;
    [[nodiscard]] QString counterpartId() const;
    [[nodiscard]] std::optional<QString> selfId() const;
    [[nodiscard]] QString selfIdText() const { return selfId().value_or(QString()); }
    [[nodiscard]] bool groupAdmin() const { return m_groupAdmin; }
    // A workspace owner or admin, else a group admin.
    [[nodiscard]] bool moderator() const;
    [[nodiscard]] bool canPin() const { return m_canPin; }
    [[nodiscard]] const std::optional<Message> &threadRoot() const { return m_threadRoot; }
    [[nodiscard]] bool hasThreadRoot() const { return m_threadRoot.has_value(); }
    [[nodiscard]] bool hasDraftSync() const { return draftSync() != nullptr; }

    // None unless the chat is a thread. Rename and close only for a group
    // admin or the thread's creator.
    [[nodiscard]] std::optional<ThreadControls> threadControls(std::optional<QString> self) const;
    [[nodiscard]] QString threadParentTitle() const;
    [[nodiscard]] bool threadManageable() const;

    // The view's thread commands by name ("notify" with a level, "join",
    // "archive" with a flag, "rename" with a title); a failure becomes
    // `threadCommandFailed`.
    Q_INVOKABLE void runThreadCommand(const QString &command, const QVariant &value);
    [[nodiscard]] QVariantMap threadRow() const;
    [[nodiscard]] QVariantMap threadRootCard() const;
    // The parent group, and the parent group at the root message.
    Q_INVOKABLE void openThreadParent();
    Q_INVOKABLE void openThreadRoot();
    // Starts a thread on a message of this chat; `threadStartSettled` follows
    // when the attempt is over, whatever its outcome. A second start while
    // one runs is dropped.
    Q_INVOKABLE void startThread(const QString &messageId, const QString &title);
    [[nodiscard]] bool startingThread() const { return m_startingThread; }

    // Forwarding through the forward dialog.
    QCoro::Task<void> forward(Message message);
    QCoro::Task<void> forwardMany(std::vector<Message> messages);
    // By message ids of this chat's timeline.
    Q_INVOKABLE void forwardMessages(const QStringList &messageIds);
    // Shows the forward dialog over a store; by default through
    // `forwardDialogRequested` and `answerForward`.
    using ForwardAsker = std::function<QCoro::Task<bool>(ForwardStore *store)>;
    void setForwardAsker(ForwardAsker asker) { m_askForward = std::move(asker); }
    Q_INVOKABLE void answerForward(bool forwarded);

    // The composer's send hooks, passed to the draft synchroniser.
    Q_INVOKABLE void draftSending(const QString &clientId, const QString &text,
                                  const QString &replyToMessageId);
    Q_INVOKABLE void draftSent(const QString &clientId);
    Q_INVOKABLE void draftSendFailed(const QString &clientId);
    Q_INVOKABLE void draftRetried(const QString &clientId);

Q_SIGNALS:
    void inputsChanged();
    void changed();
    // `tone` an AppToastTone.
    void toastRequested(const QString &text, int tone);
    void threadCommandFailed(const QString &text);
    void threadStartSettled();
    // Show the forward dialog over `store`; answer `answerForward`.
    void forwardDialogRequested(QObject *store);

private:
    class ReplyTarget;

    void bindHome();
    // The chat's current row in the list, else the one given.
    [[nodiscard]] std::optional<ChatListItem> row() const;
    void onScopesChanged();
    // `changed`, or once `onScopesChanged` has finished wiring the pane.
    void notifyChanged();
    void resolveCounterpartFromDirectory();
    static QCoro::Task<void> resolveDirectUser(QPointer<OpenChatState> self,
                                               QPointer<UserDirectoryStore> directory,
                                               QString chatId, QString title);
    void startReadGroupRole();
    static QCoro::Task<void> readGroupRole(QPointer<OpenChatState> self,
                                           QPointer<ChatListStore> store, QString chatId,
                                           int generation);
    static QCoro::Task<void> readThreadRoot(QPointer<OpenChatState> self);
    enum class ThreadCommand { join, leave, notify, close, reopen, rename };
    static QCoro::Task<std::optional<QString>> threadCommand(QPointer<OpenChatState> self,
                                                             ThreadCommand command, QString value);
    static QCoro::Task<void> runStartThread(QPointer<OpenChatState> self, QString messageId,
                                            QString title);
    static QCoro::Task<void> reportThreadCommand(QPointer<OpenChatState> self,
                                                 ThreadCommand command, QString value);
    [[nodiscard]] std::unique_ptr<ForwardStore> makeForward(const Message &message) const;
    QCoro::Task<bool> askForward(ForwardStore *store);
    [[nodiscard]] std::optional<QString> titleInList(const QString &chatId) const;
    void toast(const QString &text, AppToastTone tone);
    [[nodiscard]] DraftSync *draftSync() const { return m_draft ? m_draft->sync() : nullptr; }

    QPointer<HomeScreenState> m_home;
    QString m_chatId;
    OpenChatInputs m_inputs;
    OpenChatServices m_services;
    bool m_configured = false;
    bool m_started = false;
    bool m_disposed = false;

    QPointer<TimelineStore> m_timeline;
    QPointer<QObject> m_uploads;
    QPointer<DraftText> m_composer;
    std::optional<WorkspaceUser> m_counterpart;
    bool m_storesTaken = false;
    bool m_rewiring = false;
    bool m_groupAdmin = false;
    // The latest standing read; an earlier answer arriving later is dropped.
    int m_standingGeneration = 0;
    bool m_canPin = false;
    // Held with any other pane on this chat; the last hold disposes it.
    std::shared_ptr<HomeDraftSync> m_draft;
    QMetaObject::Connection m_standing;
    QMetaObject::Connection m_directoryChanged;
    QMetaObject::Connection m_threadRowChanged;
    std::optional<Message> m_threadRoot;
    bool m_startingThread = false;
    ForwardAsker m_askForward;
    std::shared_ptr<QPromise<bool>> m_forwardAnswer;
};

} // namespace velmorix
