#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "features/cache/cached_records.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class CacheDatabase;

// One message offered to the cache. Only messages read from the backend
// (with their JSON) and confirmed are stored: a local send the backend has
// not accepted yet is never cached.
struct TimelineCacheEntry {
    QString id;
    std::optional<std::int64_t> sequence;
    Instant createdAt{};
    std::optional<Json> json; // none for a message made locally
    bool unconfirmed = false; // pending or failed
};

struct CachedTimeline {
    std::vector<Json> messages; // by ascending sequence, unsequenced after, by time
    std::optional<QString> cursor;
    std::optional<std::int64_t> sequence;
    Instant fetchedAt{}; // the Unix epoch when no position is stored
};

// Per chat of one account: a window of the newest messages with the chat's
// history position, and a delivered marker. Writes never report failure.
class TimelineCache final {
public:
    static constexpr int defaultWindow = 100;
    static constexpr std::chrono::milliseconds defaultMaxAge{2'592'000'000}; // 30 days

    TimelineCache(std::shared_ptr<CacheDatabase> database, QString accountKey,
                  int window = defaultWindow, std::chrono::milliseconds maxAge = defaultMaxAge,
                  Clock clock = systemClock(), MessageReader reader = readCachedMessage);

    [[nodiscard]] const QString &accountKey() const { return m_accountKey; }

    // None when nothing usable is cached, the read failed, or the window is
    // older than the maximum age (then it is deleted first).
    QCoro::Task<std::optional<CachedTimeline>> read(QString chatId);
    // Stores the cacheable messages with the position and trims the window,
    // all in one transaction. Nothing is written without a kept message or a
    // cursor; nothing is written for a chat the chat list cache lacks.
    QCoro::Task<void> remember(QString chatId, std::vector<TimelineCacheEntry> messages,
                               std::optional<QString> cursor, Instant fetchedAt,
                               std::optional<std::int64_t> sequence);
    // Deletes the chat's window, position and delivered marker.
    QCoro::Task<void> forget(QString chatId);
    // Deletes every window older than the maximum age; markers stay.
    QCoro::Task<void> expireStale();
    // Raises the delivered marker; it never goes down.
    QCoro::Task<void> rememberDelivered(QString chatId, std::int64_t sequence);
    QCoro::Task<std::optional<std::int64_t>> deliveredMarker(QString chatId);

private:
    [[nodiscard]] bool isStale(std::int64_t fetchedAtMillis) const;
    void expireChat(const QString &chatId);

    std::shared_ptr<CacheDatabase> m_database;
    QString m_accountKey;
    int m_window;
    std::chrono::milliseconds m_maxAge;
    Clock m_clock;
    MessageReader m_reader;
};

} // namespace velmorix
