#pragma once

#include "core/instant.h"
#include "core/ui/store_binding.h"
#include "transcript_rows.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QTimeZone>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class LongText;
class MessageSelection;
class TimelineStore;
struct MessageContentPresentation;

struct TranscriptEnvironment {
    Clock clock = systemNow;
    QTimeZone zone = QTimeZone::systemTimeZone();
    // How long a new message is marked as arriving (its entry animation).
    std::chrono::milliseconds arrivalTime{240};
    // How many rows may be arriving at once. A row starts its entry at no
    // height, so the list makes a delegate for every arriving row it can fit:
    // a burst that all arrived together would be made whole, each row a
    // costly item, and stay made. Messages past the budget come in at rest.
    std::size_t arrivalBudget = 4;
};

// The transcript of one open chat, newest row first, as a list model over the
// chat's timeline store. Each change of the store is applied as the
// difference to the rows shown before (inserted, removed and changed rows),
// so a new message costs one inserted row, not a reset.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conversation view state")
    Q_PROPERTY(QString phase READ phaseName NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool hasOlder READ hasOlder NOTIFY stateChanged)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY stateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool pacesArrivals READ pacesArrivals WRITE setPacesArrivals)
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        KeyRole,
        MessageIdRole,
        DayLabelRole,
        NoticeRole,
        TextRole,
        BodyRole,
        OwnRole,
        SenderNameRole,
        AuthorLabelRole,
        GuestRole,
        AuthorColorRole,
        SameAuthorAboveRole,
        SameAuthorBelowRole,
        TimeRole,
        EditedRole,
        DeliveryRole,
        ReceiptRole,
        FailureTextRole,
        CanRetryRole,
        AttachmentRole,
        DeletedRole,
        InteractiveRole,
        HighlightedRole,
        SelectedRole,
        ForwardLineRole,
        ReplyRole,
        ChromeRole,
        PlacementRole,
        AlbumSizeRole,
        ArrivingRole,
        FrameRole,
        ContentRole,
        QuoteRole,
        ThreadRole,
        AvatarRole,
        SelectableRole,
        // The message has reactions to show as chips.
        ReactedRole,
        // Moves whenever the row's values do: what the row's bubble asks of
        // the conversation's actions is asked again.
        RevisionRole,
        // Names the row's bubble frame among the few there are (frameOf):
        // a reused row whose frame stays re-reads none of it.
        FrameKeyRole,
        // The quote, thread and avatar as plain values: a reused row reads
        // these alone, and a map only for a row that shows one (quoteOf,
        // threadOf), so rows without them convert and collect nothing.
        QuotedRole,
        ThreadIdRole,
        AvatarColumnRole,
        AvatarShownRole,
        AvatarPaddingRole,
        AvatarPictureRole,
        AvatarUrlRole,
        AvatarNameRole,
        AvatarInitialsRole,
    };
    Q_ENUM(Role)

    explicit TranscriptModel(TranscriptEnvironment environment = {}, QObject *parent = nullptr);
    ~TranscriptModel() override;

    // Inputs, set by the view state.
    void setTimeline(TimelineStore *timeline);
    void setShowsSenders(bool shows);
    // The directory's title of a user, for senders without a display name.
    void setUserTitle(std::function<std::optional<QString>(const QString &)> userTitle);
    void setHighlightedId(const QString &id);
    void setSelection(MessageSelection *selection);
    // Whether a burst of new messages at the newest end is shown a few rows
    // a step (see `heldBackArrivals`), as the view that shows it asks.
    [[nodiscard]] bool pacesArrivals() const { return m_pacesArrivals; }
    void setPacesArrivals(bool paces);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] QString phaseName() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] bool hasOlder() const;
    [[nodiscard]] bool loadingOlder() const;
    [[nodiscard]] int count() const { return int(m_views.size()); }

    [[nodiscard]] const std::vector<TranscriptRow> &rows() const { return m_rows; }
    // The row of a message (the album row for any of its messages), or -1.
    Q_INVOKABLE [[nodiscard]] int rowOf(const QString &messageId) const;
    // The bubble frame a row's frameKey names; empty for a key never handed out.
    Q_INVOKABLE [[nodiscard]] QVariantMap frameOf(int key) const;
    // The quote and the thread of a message's row ({} for none).
    Q_INVOKABLE [[nodiscard]] QVariantMap quoteOf(const QString &messageId) const;
    Q_INVOKABLE [[nodiscard]] QVariantMap threadOf(const QString &messageId) const;
    [[nodiscard]] bool isArriving(const QString &messageId) const {
        return m_arriving.contains(messageId);
    }
    // Unfolds a folded long text, or folds it again; kept across scrolling
    // and rebuilds for as long as the model lives.
    Q_INVOKABLE void toggleExpanded(const QString &messageId);
    [[nodiscard]] bool isExpanded(const QString &messageId) const {
        return m_expanded.contains(messageId);
    }
    // Whether a message has just arrived, answered true once (its large
    // emoji plays then).
    Q_INVOKABLE bool takeFreshArrival(const QString &messageId);
    // The user's text scale for 14 px text, which moves the fold's limits.
    void setTextScale(double scale);

    // Recomputes the rows from the store and every row's values, and applies
    // the difference.
    void refresh();
    void dispose();

Q_SIGNALS:
    void stateChanged();
    void countChanged();
    // New messages came at the newest end, before their rows go in.
    void arrived(int count);

private:
    struct RowValues;
    struct RowView;

    // `before` is the row's view so far, whose work the new one may reuse.
    [[nodiscard]] RowView viewOf(std::size_t index, const RowView *before) const;
    [[nodiscard]] MessageContentPresentation
    presentationOf(const TranscriptRow &row, bool own,
                   std::shared_ptr<const LongText> longText) const;
    // The content map of the row at `index`, whose view is `view`.
    [[nodiscard]] QVariantMap contentOf(std::size_t index, const RowView &view) const;
    [[nodiscard]] static QVariantMap noticeContent(const Message &message);
    // The view of the row that shows `messageId`, or null.
    [[nodiscard]] const RowView *viewOfMessage(const QString &messageId) const;
    // A change of the store: rows that did not change keep their values.
    void storeChanged();
    void rebuild();
    // Whether the view of `before` still shows the row at `index`.
    [[nodiscard]] bool stillShows(std::size_t index, const TranscriptRow &before,
                                  const RowView &view) const;
    // Where the newest message shown so far stands in `messages`, if there.
    [[nodiscard]] std::optional<std::size_t>
    indexOfNewestShown(const std::vector<Message> &messages) const;
    // How many of the newest messages this change leaves for the next step.
    [[nodiscard]] std::size_t heldBackArrivals(const std::vector<Message> &messages);
    void rememberArrivals(const std::vector<Message> &messages);
    // Ends the arrivals whose time is up, all with one pass over the rows.
    void finishArrivals();
    void applyRows(std::vector<TranscriptRow> rows);
    void scheduleMidnight();

    TranscriptEnvironment m_env;
    StoreBinding<TimelineStore> m_timeline;
    StoreBinding<MessageSelection> m_selection;
    bool m_showsSenders = true;
    std::function<std::optional<QString>(const QString &)> m_userTitle;
    QString m_highlightedId;
    QSet<QString> m_expanded;
    double m_textScale = 1;

    std::vector<TranscriptRow> m_rows; // newest first
    std::vector<std::shared_ptr<const RowView>> m_views;
    // Bumped by every input that all rows read (senders, names, selection,
    // highlight, folding, text scale, the day): the views computed under an
    // older one are not reused.
    std::uint64_t m_inputsGeneration = 0;
    std::uint64_t m_viewsGeneration = 0;
    // The last row revision handed out.
    std::uint64_t m_rowRevisions = 0;
    // The most rows held since memory was last handed back.
    std::size_t m_mostRows = 0;
    // The bubble frames computed so far, by their inputs.
    mutable QHash<quint32, QVariantMap> m_frames;
    // The avatar columns so far, by their values.
    mutable QHash<QString, QVariantMap> m_avatars;

    QSet<QString> m_known;
    QSet<QString> m_arriving;
    // Arrivals by the time they end; one timer for the soonest, so a flood
    // costs no timer per message.
    struct Arrival {
        std::chrono::steady_clock::time_point due;
        QString id;
    };
    std::deque<Arrival> m_arrivals;
    QTimer m_arrivalTimer;
    bool m_primed = false;
    std::optional<QString> m_newestId;
    // Whether the store's newest end was let go at the last change.
    bool m_pastNewerGap = false;
    // A burst of new messages is shown a few more each frame: each row the
    // list has not made yet costs it a new delegate, made at once, and a
    // flood into a chat short enough to have no rows held spare made the
    // whole screen's rows in one block of the GUI thread. Shown a few more
    // each frame, the rows that scroll off are handed to the next ones.
    bool m_pacesArrivals = false;
    std::size_t m_arrivalAllowance = 0;
    std::size_t m_arrivalBudget = 0;
    std::chrono::steady_clock::time_point m_paceStep;
    std::chrono::steady_clock::time_point m_lastArrival;
    QTimer m_paceTimer;
    QTimer m_midnight;
    bool m_disposed = false;
};

// Hands the memory of a chat's transcript back once the chat is left: a
// script collection and a trim of malloc's arenas, a second later, when the
// view's delegates are gone. Costs a pause of the GUI thread, so it runs once
// per chat left, not per model. `context` names the script engine (any object
// QML made); without one only the trim runs, as when a long history paged
// in has been let go.
void releaseLeftChatMemory(QObject *context);

} // namespace velmorix
