#pragma once

#include "core/async.h"
#include "features/chats/data/draft_sync_ports.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmorix {

class ChatListStore;

// Runs `fire` once after `delay` and answers a function that cancels it.
using DraftScheduler = std::function<std::function<void()>(std::chrono::milliseconds delay,
                                                           std::function<void()> fire)>;

// Which server draft a send carried: its reply target, the row's draft
// revision (0 when the chat is not listed) and its trimmed text.
struct DraftSnapshot {
    std::optional<QString> reply;
    std::int64_t revision = 0;
    QString text;

    bool operator==(const DraftSnapshot &) const = default;
};

// Keeps one open chat's composer in step with the chat's server draft: the
// draft fills an empty composer when the chat opens, edits are saved 700 ms
// after the last change, a draft written on another device is adopted unless
// it would lose local edits, and the draft is cleared once a send that
// carried it succeeded, provided nobody changed it meanwhile. It never talks
// to the backend itself: the chat list store reads and writes the draft.
//
// It outlives its screen: `dispose` hands it over to itself, and it frees
// itself once no send and no clear is left running.
class DraftSync final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds debounce{700};
    // Sends whose snapshot is kept; an older one can no longer clear.
    static constexpr std::size_t keptSnapshots = 8;

    // `reply` may be null (a chat without a timeline): no target is read or
    // restored then. Starts by restoring the server draft.
    DraftSync(DraftComposerText *composer, QString chatId, ChatListStore *store,
              DraftReplyTarget *reply, DraftScheduler schedule = {}, QObject *parent = nullptr);
    ~DraftSync() override;

    // A send of the composer's text begins, before the composer is cleared.
    void sending(const QString &clientId, const QString &text,
                 const std::optional<QString> &replyToMessageId);
    void sent(const QString &clientId);
    void sendFailed(const QString &clientId);
    void retried(const QString &clientId);

    // The chat closes: unsaved edits are saved at once; the synchroniser
    // keeps clearing the drafts of sends still running, then frees itself.
    static void dispose(std::unique_ptr<DraftSync> sync);

    [[nodiscard]] bool isDisposed() const { return m_disposed; }
    [[nodiscard]] bool isClosed() const { return m_closed; }
    [[nodiscard]] bool savePending() const { return bool(m_cancelTimer); }

private:
    using SnapshotResult = SharedResult<std::optional<DraftSnapshot>>;

    void disposeNow();
    void restore();
    [[nodiscard]] QString composerText() const;
    [[nodiscard]] std::optional<QString> replyNow() const;
    [[nodiscard]] bool sendingNow() const { return !m_inFlight.isEmpty(); }
    [[nodiscard]] bool dirty() const;
    [[nodiscard]] DraftSnapshot markNow() const;
    void onChanged();
    void onServerSaid();
    void armSave();
    void cancelSave();
    void save();
    QCoro::Task<std::optional<DraftSnapshot>> snapshotFor(QString clientId, QString text,
                                                          std::optional<QString> reply);
    [[nodiscard]] std::optional<SnapshotResult> takeSnapshot(const QString &clientId);
    void parkSpend(std::optional<SnapshotResult> snapshot);
    QCoro::Task<void> runSpend(std::optional<SnapshotResult> snapshot);
    void closeWhenSettled();

    QPointer<DraftComposerText> m_composer;
    QString m_chatId;
    QPointer<ChatListStore> m_store;
    QPointer<DraftReplyTarget> m_reply;
    DraftScheduler m_schedule;
    std::vector<QMetaObject::Connection> m_connections;

    QString m_baselineText;
    std::optional<QString> m_baselineReply;
    std::function<void()> m_cancelTimer;
    QStringList m_inFlight;
    QSet<QString> m_failed;
    std::vector<std::pair<QString, SnapshotResult>> m_snapshots;
    QHash<std::int64_t, QString> m_claims;
    bool m_clearedBySend = false;
    std::optional<QString> m_carriedReply;
    std::int64_t m_spentRevision = 0;
    int m_parkedSpends = 0;
    bool m_disposed = false;
    bool m_closed = false;
    bool m_freeWhenClosed = false;
    bool m_adopting = false;
    // The composer as it was at `dispose`; it is gone after that.
    QString m_textAtDispose;
    std::optional<QString> m_replyAtDispose;
};

} // namespace velmorix
