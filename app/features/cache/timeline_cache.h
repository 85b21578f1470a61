#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "features/cache/cached_records.h"
#include "features/messages/domain/message.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class CacheDatabase;

struct CachedTimeline {
    std::vector<Message> messages; // in timeline order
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
                  Clock clock = systemClock());

    [[nodiscard]] const QString &accountKey() const { return m_accountKey; }

    // None when nothing usable is cached, the read failed, or the window is
    // older than the maximum age (then it is deleted first). A row that is no
    // message is skipped; a member of the wrong type gives up the read.
    QCoro::Task<std::optional<CachedTimeline>> read(QString chatId);
    // Stores the messages read from the backend (with `raw`, delivery stored)
    // with the position and trims the window, all in one transaction: a local
    // send the backend has not accepted yet is never cached. Nothing is
    // written without a kept message or a cursor, nor for a chat the chat
    // list cache lacks.
    QCoro::Task<void> remember(QString chatId, std::vector<Message> messages,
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
};

} // namespace velmorix
