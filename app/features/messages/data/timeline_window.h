#pragma once

#include "core/async.h"
#include "core/net/paging_walk.h"
#include "features/messages/data/messages_api_values.h"
#include "features/messages/data/timeline_index.h"
#include "features/messages/domain/message.h"
#include "features/messages/domain/message_envelopes.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

class TimelineContext;
class TimelineIngest;

enum class TimelinePhase { idle, loading, ready, failed };

// The loaded messages of one chat and how they got there: restored from the
// timeline cache, paged from the messages interface (the newest page, older
// pages on scroll-back, the page around a message), and merged one by one
// whatever brought them. While the person reads at the newest end the
// window keeps at most `limit` messages; the oldest ones leave and come
// back from the server on scroll-back. With `boundedPagingBack` the newest
// ones leave too while the person pages back, and come back when scrolled
// to again, so memory follows the window, not how far back the person read.
// A burst of changes reach the cache as one delayed write of the newest
// stored messages.
class TimelineWindow final : public QObject {
public:
    struct Settings {
        std::size_t limit = 500;
        // The conversation view keeps the rows under the reader in place as
        // newer rows come back below them (its transcript anchor).
        bool boundedPagingBack = true;
        std::chrono::milliseconds cacheWriteDelay{250};
        PagingLimits olderPaging;
    };

    // What the merge tells the other parts of the timeline.
    struct Hooks {
        // The server's copy of a message arrived: an own send of that id is
        // no longer pending.
        std::function<void(const QString &id)> sequenced;
        // The message is deleted now, whoever deleted it.
        std::function<void(const QString &id)> deleted;
        // The message left the window.
        std::function<void(const QString &id)> dropped;
        // The other side's markers from the newest page.
        std::function<void(const std::optional<PeerReceipt> &)> peerReceipt;
    };

    TimelineWindow(TimelineContext &context, TimelineIngest &ingest, Settings settings,
                   Hooks hooks);

    [[nodiscard]] const TimelineIndex &index() const { return m_byId; }
    // For the parts that show rows of their own (own sends, threads).
    [[nodiscard]] TimelineIndex &index() { return m_byId; }
    [[nodiscard]] const std::vector<Message> &messages() const { return m_byId.ordered(); }
    [[nodiscard]] std::int64_t lastVisibleSequence() const;
    [[nodiscard]] std::optional<Message> messageById(const QString &id) const;
    // By id or by client id.
    [[nodiscard]] bool holds(const QString &id) const;
    // Whether an update of the message has something to update.
    [[nodiscard]] bool holdsMessage(const Message &message) const;
    // Whether the server's copy of the own message with this client id was
    // merged.
    [[nodiscard]] bool confirmedClientId(const QString &clientId) const {
        return m_idByClientId.contains(clientId);
    }

    [[nodiscard]] TimelinePhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    // The sentence to show, without a change notice.
    void setError(QString text) { m_error = std::move(text); }
    // Shows the failure; with nothing loaded the whole timeline failed.
    void fail(const QString &text);
    [[nodiscard]] bool hasOlder() const {
        return m_olderCursor.has_value() || m_refillFrom.has_value();
    }
    // Newer messages left the window while the person read far back: the
    // newest end is not loaded.
    [[nodiscard]] bool hasNewer() const {
        return m_newerCursor.has_value() || m_newerRefillFrom.has_value();
    }
    [[nodiscard]] bool olderHistoryCut() const { return m_olderCut; }
    [[nodiscard]] bool loadingOlder() const { return m_loadingOlder; }
    [[nodiscard]] bool loadingNewer() const { return m_loadingNewer; }
    [[nodiscard]] bool followsNewest() const { return m_followsNewest; }
    void setFollowsNewest(bool follows);

    // The messages that show for the first time since they arrived.
    void rearmFirstShowings();
    bool takeFreshArrival(const QString &messageId) { return m_firstShowings.remove(messageId); }
    void markFreshArrival(const QString &id) { m_firstShowings.add(id); }
    // An update never counts as a first showing.
    void forgetFreshArrival(const QString &id) { m_firstShowings.remove(id); }

    // The cached window, when nothing is loaded yet.
    QCoro::Task<void> hydrate();
    QCoro::Task<void> load();
    QCoro::Task<void> loadOlder();
    // Brings back the newer messages the window let go, page by page.
    QCoro::Task<void> loadNewer();
    // Lets what is loaded go for the newest page, when the newest messages
    // were let go: the way to the newest end is one page, not all of them.
    QCoro::Task<void> returnToNewest();
    QCoro::Task<bool> loadAround(QString messageId);

    void adopt(std::vector<Message> messages);
    // The one merge every message goes through.
    void adoptOne(Message incoming);
    // Drops the oldest messages past the limit while the person follows the
    // newest end and no older page is on its way.
    void trim();
    // Throws away what the server confirmed, keeping unsent own rows, and
    // forgets where older history starts.
    void forgetConfirmed();

    void rememberOnDisk();
    void cancelDiskWrite();
    // Writes what waits for the cache now, then writes nothing more.
    void finishDiskWrites();

    [[nodiscard]] static bool isLive(const Message &message);

private:
    static QCoro::Task<void> loadFlight(QPointer<TimelineWindow> self);
    QCoro::Task<void> runLoad();
    // One page of history, at `cursor` or around the message `around`; none
    // when the window went away meanwhile or the page failed. Both sides
    // fail alike: the session's end is passed on, another refusal shows as
    // the window's error. Anything else goes up to the caller.
    QCoro::Task<std::optional<MessagePage>>
    historyPage(QString token, std::optional<QString> cursor, std::optional<QString> around);
    // The bodies of loadOlder and loadNewer, between their flags.
    QCoro::Task<void> pageOlder(QString token);
    QCoro::Task<void> pageNewer(QString token);
    QCoro::Task<void> pageNewest(QString token);
    // Runs one side's page, then lowers that side's flag however the page ended.
    QCoro::Task<void> pageBetweenFlags(QCoro::Task<void> paging, void (*lower)(TimelineWindow &));
    // Starts the walk back through older history at the current older cursor.
    void startOlderWalk();
    void merge(Message incoming);
    // Whether a message lies past the newer messages the window let go: it
    // comes back with them, in its place, instead of standing beside older
    // ones.
    [[nodiscard]] bool beyondNewerGap(const Message &incoming) const;
    // Drops the oldest stored messages past `keep`.
    void dropOldestPast(std::size_t keep);
    // Drops the newest stored messages past `keep`, while no own message
    // waits to be sent (it sorts newest and would stand alone).
    void dropNewestPast(std::size_t keep);
    void redactQuotesOf(const QString &messageId);
    void writeToDisk();

    TimelineContext &m_context;
    TimelineIngest &m_ingest;
    Settings m_settings;
    Hooks m_hooks;

    TimelineIndex m_byId;
    QHash<QString, QString> m_idByClientId;
    CappedIdSet m_firstShowings;
    TimelinePhase m_phase = TimelinePhase::idle;
    std::optional<QString> m_error;
    std::optional<QString> m_olderCursor;
    // The oldest message kept after the window dropped older ones: the next
    // older page is the one around it.
    std::optional<QString> m_refillFrom;
    // The newest message kept after the window dropped newer ones: the first
    // newer page is the one around it; the pages after it follow its cursor.
    std::optional<QString> m_newerRefillFrom;
    std::optional<QString> m_newerCursor;
    // What arrived past the gap while the page that closes it was on its way.
    std::vector<Message> m_pastGap;
    bool m_loadingNewer = false;
    PagingWalk m_olderWalk;
    bool m_olderCut = false;
    bool m_followsNewest = true;
    // Whether a history page has said where older history starts.
    bool m_olderKnown = false;
    bool m_loadingOlder = false;
    SharedResult<void> m_loading;
    bool m_reloadRequested = false;
    bool m_diskDirty = false;
    QTimer m_diskTimer;
};

} // namespace velmorix
