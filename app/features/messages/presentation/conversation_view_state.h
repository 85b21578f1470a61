#pragma once

#include "composer_wiring.h"
#include "conversation_reply_target.h"
#include "conversation_scroll_rules.h"
#include "conversation_search.h"
#include "conversation_subtitle.h"
#include "core/instant.h"
#include "core/ui/store_binding.h"
#include "features/messages/data/timeline_store.h"
#include "features/typing/typing_store.h"
#include "features/users/data/user_directory_store.h"
#include "message_selection.h"
#include "selection_flows.h"
#include "transcript_model.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>

#include <memory>

namespace velmorix {

// The state behind ConversationView.qml: the header's values, the transcript
// model, selection, and the scroll rules (read reporting, older history, the
// jump button, jumps that centre and highlight a message), which its
// ConversationScrollRules keeps and it forwards. The stores are inputs owned
// by the host; the state only listens to them and never disposes one.
//
// `actions` is one object of callbacks from the host; a member it lacks is an
// absent input. Known members: back(), openInfo(), jumpHandled(),
// markReadUpTo(sequence), openContext(messageId), forwardMany(ids),
// searchOpened(), joinGazebo(gazeboId).
class ConversationViewState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(
        velmorix::TimelineStore *timeline READ timeline WRITE setTimeline NOTIFY inputsChanged)
    Q_PROPERTY(velmorix::TypingStore *typing READ typing WRITE setTyping NOTIFY inputsChanged)
    Q_PROPERTY(velmorix::UserDirectoryStore *directory READ directory WRITE setDirectory NOTIFY
                   inputsChanged)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY inputsChanged)
    Q_PROPERTY(QString chatKind READ chatKind WRITE setChatKind NOTIFY inputsChanged)
    Q_PROPERTY(QString chatTitle READ chatTitle WRITE setChatTitle NOTIFY inputsChanged)
    // A thread's group title (empty when unknown or not a thread).
    Q_PROPERTY(QString parentTitle READ parentTitle WRITE setParentTitle NOTIFY inputsChanged)
    Q_PROPERTY(QString selfId READ selfId WRITE setSelfId NOTIFY inputsChanged)
    Q_PROPERTY(bool canModerate MEMBER m_canModerate NOTIFY inputsChanged)
    Q_PROPERTY(bool canPin MEMBER m_canPin NOTIFY inputsChanged)
    Q_PROPERTY(
        QString jumpToMessageId READ jumpToMessageId WRITE setJumpToMessageId NOTIFY inputsChanged)
    Q_PROPERTY(QObject *actions READ actions WRITE setActions NOTIFY inputsChanged)
    // The composer's inputs: the chat's upload store (or null) and its
    // composer text.
    Q_PROPERTY(QObject *uploads READ uploads WRITE setUploads NOTIFY inputsChanged)
    Q_PROPERTY(QObject *composerText READ composerText WRITE setComposerText NOTIFY inputsChanged)
    // The chat's mention draft, and the chat list whose member pages offer
    // the people to mention.
    Q_PROPERTY(QObject *mentions READ mentions WRITE setMentions NOTIFY inputsChanged)
    Q_PROPERTY(QObject *chatList READ chatList WRITE setChatList NOTIFY inputsChanged)
    Q_PROPERTY(velmorix::ComposerWiring *composerWiring READ composerWiring CONSTANT)

    Q_PROPERTY(velmorix::TranscriptModel *transcript READ transcript CONSTANT)
    Q_PROPERTY(velmorix::MessageSelection *selection READ selection CONSTANT)
    // Selection and in-chat search.
    Q_PROPERTY(velmorix::SelectionFlows *selectionFlows READ selectionFlows CONSTANT)
    Q_PROPERTY(velmorix::ConversationSearch *search READ search CONSTANT)
    Q_PROPERTY(bool openSearch READ openSearch WRITE setOpenSearch NOTIFY inputsChanged)
    Q_PROPERTY(bool showsSenders READ showsSenders NOTIFY inputsChanged)
    Q_PROPERTY(QString title READ title NOTIFY headerChanged)
    Q_PROPERTY(QString initials READ initials NOTIFY headerChanged)
    Q_PROPERTY(QColor avatarColor READ avatarColor NOTIFY headerChanged)
    // The header's picture: the peer's or else the chat's address (empty
    // without one), and the peer's presence (-1 without a known peer).
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY headerChanged)
    Q_PROPERTY(int peerPresence READ peerPresence NOTIFY headerChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY headerChanged)
    Q_PROPERTY(QString subtitleTone READ subtitleTone NOTIFY headerChanged)
    Q_PROPERTY(QString titleAccessibleName READ titleAccessibleName NOTIFY inputsChanged)
    Q_PROPERTY(bool canOpenInfo READ canOpenInfo NOTIFY inputsChanged)
    // The gazebo of a group chat's list row (empty without one), and whether
    // the host can join it from the header.
    Q_PROPERTY(QString gazeboId READ gazeboId NOTIFY gazeboChanged)
    Q_PROPERTY(bool canJoinGazebo READ canJoinGazebo NOTIFY inputsChanged)
    // Shown at the top of the transcript when the server's older pages
    // repeated or never ended; empty otherwise.
    Q_PROPERTY(QString olderHistoryNotice READ olderHistoryNotice NOTIFY olderHistoryChanged)
    Q_PROPERTY(bool showJump READ showJump NOTIFY scrollChanged)
    Q_PROPERTY(bool jumping READ jumping NOTIFY scrollChanged)
    Q_PROPERTY(QString highlightedId READ highlightedId NOTIFY scrollChanged)
    Q_PROPERTY(double composerHeight READ composerHeight NOTIFY composerHeightChanged)
    // The message the composer answers: {author, text}, empty without one.
    Q_PROPERTY(QVariantMap replyTarget READ replyTarget NOTIFY replyTargetChanged)
public:
    explicit ConversationViewState(QObject *parent = nullptr);
    ~ConversationViewState() override;

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] TimelineStore *timeline() const { return m_timeline; }
    void setTimeline(TimelineStore *timeline);
    [[nodiscard]] TypingStore *typing() const { return m_typing; }
    void setTyping(TypingStore *typing);
    [[nodiscard]] UserDirectoryStore *directory() const { return m_directory; }
    void setDirectory(UserDirectoryStore *directory);
    [[nodiscard]] const QString &chatId() const { return m_chatId; }
    void setChatId(const QString &id);
    [[nodiscard]] QString chatKind() const;
    void setChatKind(const QString &kind);
    [[nodiscard]] const QString &chatTitle() const { return m_chatTitle; }
    [[nodiscard]] const QString &parentTitle() const { return m_parentTitle; }
    void setParentTitle(const QString &title);
    void setChatTitle(const QString &title);
    [[nodiscard]] const QString &selfId() const { return m_selfId; }
    void setSelfId(const QString &id);
    [[nodiscard]] const QString &jumpToMessageId() const { return m_jumpToMessageId; }
    void setJumpToMessageId(const QString &id);
    [[nodiscard]] QObject *actions() const { return m_actions; }
    void setActions(QObject *actions);
    [[nodiscard]] QObject *uploads() const { return m_uploads; }
    void setUploads(QObject *uploads);
    [[nodiscard]] QObject *composerText() const { return m_composerText; }
    void setComposerText(QObject *text);
    [[nodiscard]] ComposerWiring *composerWiring() const { return m_composerWiring.get(); }
    [[nodiscard]] QObject *mentions() const { return m_mentions; }
    void setMentions(QObject *mentions);
    [[nodiscard]] QObject *chatList() const { return m_chatList; }
    void setChatList(QObject *chatList);

    [[nodiscard]] TranscriptModel *transcript() const { return m_transcript.get(); }
    [[nodiscard]] MessageSelection *selection() const { return m_selection.get(); }
    [[nodiscard]] SelectionFlows *selectionFlows() const { return m_selectionFlows.get(); }
    [[nodiscard]] ConversationSearch *search() const { return m_search.get(); }
    [[nodiscard]] bool openSearch() const { return m_openSearch; }
    void setOpenSearch(bool open);
    [[nodiscard]] bool showsSenders() const { return m_kind != ChatKind::direct; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString initials() const;
    [[nodiscard]] QColor avatarColor() const;
    [[nodiscard]] QString avatarUrl() const;
    [[nodiscard]] int peerPresence() const;
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] QString subtitleTone() const;
    [[nodiscard]] QString titleAccessibleName() const;
    [[nodiscard]] bool canOpenInfo() const { return hasAction("openInfo()"); }
    [[nodiscard]] const QString &gazeboId() const { return m_gazeboId; }
    [[nodiscard]] bool canJoinGazebo() const { return hasAction("joinGazebo(QVariant)"); }
    [[nodiscard]] bool showJump() const { return m_scroll->showJump(); }
    [[nodiscard]] bool jumping() const { return m_scroll->jumping(); }
    [[nodiscard]] const QString &highlightedId() const { return m_scroll->highlightedId(); }
    [[nodiscard]] double composerHeight() const { return m_composerHeight; }
    [[nodiscard]] int scrollGeneration() const { return m_scroll->scrollGeneration(); }

    // The list reports its offset from the newest end and its scroll extent.
    Q_INVOKABLE void onScroll(double offset, double maxExtent);
    // The user scrolled by hand: a running jump ends where it is.
    Q_INVOKABLE void onUserScroll();
    Q_INVOKABLE void goToNewest();
    Q_INVOKABLE void openOriginal(const QString &messageId);
    // The list finished bringing a row into view for the run `generation`.
    Q_INVOKABLE void broughtIntoView(int generation, bool found);
    Q_INVOKABLE void composerResized(double height);
    Q_INVOKABLE void resumed();
    // Escape, Alt+Left and the mouse back button: leave selection first.
    Q_INVOKABLE bool back();
    Q_INVOKABLE void openInfo();
    Q_INVOKABLE void joinGazebo();
    // Where the person left this chat's transcript: its distance from the
    // newest end ("offset"), and the message row that stood at the list's
    // fixed point ("anchorId", empty when none) with its top from the
    // screen's top ("anchorTop"); empty at the newest end. Answered once,
    // when the list first has rows; the places it reports after that, each
    // with the row the list noted just before, are kept for the next
    // opening of the chat.
    Q_INVOKABLE QVariantMap takeSavedPosition();
    Q_INVOKABLE void noteAnchor(const QString &messageId, double top);
    Q_INVOKABLE void retry(const QString &messageId);
    Q_INVOKABLE void discard(const QString &messageId);
    Q_INVOKABLE void reload();
    // The failure sheet of a failed own message: title, text, canRetry, canDiscard.
    Q_INVOKABLE [[nodiscard]] QVariantMap failureSheet(const QString &messageId) const;
    Q_INVOKABLE void dispose();

    // Entry points of the message menus: selection mode with this message,
    // a tap on a row while selecting, the in-chat search, a forward of
    // several messages (the host opens the forward dialog).
    [[nodiscard]] const QString &olderHistoryNotice() const { return m_olderHistoryNotice; }
    [[nodiscard]] QVariantMap replyTarget() const { return m_replyTarget.value(); }
    Q_INVOKABLE void cancelReply();
    Q_INVOKABLE void startSelection(const QString &messageId);
    Q_INVOKABLE bool toggleSelection(const QString &messageId);
    Q_INVOKABLE void toggleSearch();
    Q_INVOKABLE void forwardMessages(const QStringList &messageIds);
    // A running jump stops; answers the new scroll generation.
    int stopJump() { return m_scroll->stopJump(); }

    [[nodiscard]] bool isAtNewest() const { return m_scroll->isAtNewest(); }

Q_SIGNALS:
    void inputsChanged();
    void headerChanged();
    void scrollChanged();
    void composerHeightChanged();
    void gazeboChanged();
    // Asks the list to animate to the newest end.
    void scrollToNewestRequested(int durationMs);
    // Asks the list to show `row`, centred over `durationMs`, for run `generation`.
    void bringIntoViewRequested(int row, int generation, int durationMs);
    // The host asked for the search and it opened: the composer lets go of
    // the focus.
    void searchOpenedOnRequest();
    void replyTargetChanged();
    void olderHistoryChanged();

private:
    [[nodiscard]] bool hasAction(const char *signature) const;
    void callAction(const char *name, const QVariant &argument = {});
    void startTimeline();
    void onTimelineChanged();
    void updateReplyTarget();
    void openContext(const QString &id);
    void resolveMissingSenders();
    void maybeOpenSearch();
    [[nodiscard]] SelectionHost selectionHost();
    [[nodiscard]] ConversationSearchHost searchHost();
    [[nodiscard]] ConversationScrollHost scrollHost();
    void refreshHeader();
    void updateFromChatRow();
    [[nodiscard]] std::optional<WorkspaceUser> peer() const;
    [[nodiscard]] ConversationSubtitle currentSubtitle() const;

    StoreBinding<TimelineStore> m_timeline;
    StoreBinding<TypingStore> m_typing;
    StoreBinding<UserDirectoryStore> m_directory;
    QPointer<QObject> m_actions;
    QMetaObject::Connection m_lifecycleConnection;
    QString m_chatId;
    ChatKind m_kind = ChatKind::unknown;
    QString m_chatTitle;
    QString m_chatAvatarUrl;
    QString m_parentTitle;
    QString m_selfId;
    bool m_canModerate = false;
    bool m_canPin = false;
    QString m_jumpToMessageId;

    std::unique_ptr<MessageSelection> m_selection;
    std::unique_ptr<TranscriptModel> m_transcript;
    std::unique_ptr<SelectionFlows> m_selectionFlows;
    std::unique_ptr<ConversationSearch> m_search;
    std::unique_ptr<ConversationScrollRules> m_scroll;
    bool m_openSearch = false;
    bool m_started = false;
    bool m_disposed = false;

    double m_composerHeight = 72;
    QSet<QString> m_resolving;

    ConversationReplyTarget m_replyTarget;
    QString m_olderHistoryNotice;
    std::unique_ptr<ComposerWiring> m_composerWiring;
    QPointer<QObject> m_uploads;
    QPointer<QObject> m_composerText;
    QPointer<QObject> m_mentions;
    StoreBinding<QObject> m_chatList;
    QString m_gazeboId;
    void wireMentions();
};

} // namespace velmorix
