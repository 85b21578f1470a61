#include "timeline_cache.h"

#include "core/db/sqlite_database.h"
#include "core/diagnostics/caught_failure.h"
#include "core/errors.h"
#include "features/cache/cache_database.h"
#include "features/cache/without_disk_flush.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <exception>

namespace velmorix {
namespace {

// A write the cache cannot make is dropped: the cache is a copy of what the
// server holds and a later sync writes it again. The diagnostics log keeps
// that it happened.
void recordDropped(const char *step) {
    recordCaughtFailure(QStringLiteral("cache.write_failed"), std::current_exception(),
                        {{QStringLiteral("cache"), QStringLiteral("timeline")},
                         {QStringLiteral("step"), QString::fromLatin1(step)}});
}

// Unsequenced first, then newest sequence, then newest time. SQLite sorts
// NULLs last under DESC, hence the explicit NULLS FIRST.
const QString windowOrder = QStringLiteral("order by sequence desc nulls first, created_at desc");

// A window of ordinary messages decodes in well under a frame, in place. One
// holding very long texts (a megabyte of mentions carries tens of megabytes
// of annotations) is decoded on a worker, so that the window keeps drawing.
constexpr qsizetype decodeInPlaceBytes = 256 * 1024;

struct DecodedWindow {
    std::vector<Message> messages;
    std::exception_ptr failure;
};

// Oldest first, as the window is read newest first. A row that is no message
// is skipped; a type error gives up the whole window: the stored shape and
// the code disagree, so nothing of it is trusted.
DecodedWindow decodeWindow(const std::vector<std::optional<QByteArray>> &payloads) {
    DecodedWindow decoded;
    try {
        for (auto it = payloads.rbegin(); it != payloads.rend(); ++it) {
            if (!*it)
                continue;
            try {
                const Json json = parseCachedPayload(**it);
                if (!json.is_object())
                    continue;
                decoded.messages.push_back(Message::fromJson(json));
            } catch (const FormatException &) {
                continue; // a row that is no message, as above
            }
        }
    } catch (...) {
        decoded.failure = std::current_exception();
    }
    return decoded;
}

QCoro::Task<DecodedWindow> decodeOffThread(std::vector<std::optional<QByteArray>> payloads) {
    auto outcome = std::make_shared<DecodedWindow>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    // The worker owns what it reads and writes: the reader may be gone when
    // it finishes.
    QThreadPool::globalInstance()->start([promise, outcome, payloads = std::move(payloads)] {
        *outcome = decodeWindow(payloads);
        promise->finish();
    });
    co_await done;
    co_return std::move(*outcome);
}

} // namespace

TimelineCache::TimelineCache(std::shared_ptr<CacheDatabase> database, QString accountKey,
                             int window, std::chrono::milliseconds maxAge, Clock clock)
    : m_database(std::move(database))
    , m_accountKey(std::move(accountKey))
    , m_window(window)
    , m_maxAge(maxAge)
    , m_clock(std::move(clock)) {
}

bool TimelineCache::isStale(std::int64_t fetchedAtMillis) const {
    // A time outside the instant range is damaged, like one that is not an
    // integer; refusing it first also keeps the subtraction from overflowing.
    if (!checkedFromEpochMillis(fetchedAtMillis))
        return true;
    return toEpochMillis(m_clock()) - fetchedAtMillis > m_maxAge.count();
}

void TimelineCache::expireChat(const QString &chatId) {
    SqliteDatabase &db = m_database->connection();
    inTransaction(db, TransactionMode::Immediate, [&] {
        db.execute(QStringLiteral("delete from messages where account_key = ? and chat_id = ?"),
                   {m_accountKey, chatId});
        db.execute(QStringLiteral("delete from chat_cursors where account_key = ? and chat_id = ?"),
                   {m_accountKey, chatId});
    });
}

QCoro::Task<std::optional<CachedTimeline>> TimelineCache::read(QString chatId) {
    try {
        SqliteDatabase &db = m_database->connection();
        const QString positionSql =
            QStringLiteral("select cursor, sequence, fetched_at from chat_cursors "
                           "where account_key = ? and chat_id = ?");
        {
            SqliteStatement position = db.prepare(positionSql);
            position.bindAll({m_accountKey, chatId});
            if (position.step() && (!position.isInteger(2) || isStale(position.integer(2)))) {
                position = SqliteStatement();
                try {
                    expireChat(chatId);
                } catch (...) {
                    // The next read or expiry tries again.
                }
                co_return std::nullopt;
            }
        }
        std::vector<std::optional<QByteArray>> payloads;
        qsizetype bytes = 0;
        {
            SqliteStatement select = db.prepare(
                QStringLiteral(
                    "select payload from messages where account_key = ? and chat_id = ? ") +
                windowOrder + QStringLiteral(" limit ?"));
            select.bindAll({m_accountKey, chatId, m_window});
            while (select.step()) {
                payloads.push_back(select.optionalUtf8(0));
                bytes += payloads.back() ? payloads.back()->size() : 0;
            }
        }
        if (payloads.empty())
            co_return std::nullopt;
        // The position is read with the rows, before any wait: a write that
        // lands while they decode never pairs them with a newer position.
        CachedTimeline timeline;
        {
            SqliteStatement position = db.prepare(positionSql);
            position.bindAll({m_accountKey, chatId});
            if (position.step()) {
                timeline.cursor = position.optionalText(0);
                timeline.sequence = position.optionalInteger(1);
                timeline.fetchedAt = checkedFromEpochMillis(position.optionalInteger(2).value_or(0))
                                         .value_or(Instant{});
            }
        }
        DecodedWindow decoded;
        if (bytes <= decodeInPlaceBytes) {
            decoded = decodeWindow(payloads);
        } else {
            auto decoding = decodeOffThread(std::move(payloads));
            decoded = co_await std::move(decoding);
        }
        if (decoded.failure)
            std::rethrow_exception(decoded.failure);
        if (decoded.messages.empty())
            co_return std::nullopt;
        std::stable_sort(
            decoded.messages.begin(), decoded.messages.end(),
            [](const Message &a, const Message &b) { return Message::compare(a, b) < 0; });
        timeline.messages = std::move(decoded.messages);
        co_return timeline;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> TimelineCache::remember(QString chatId, std::vector<Message> messages,
                                          std::optional<QString> cursor, Instant fetchedAt,
                                          std::optional<std::int64_t> sequence) {
    std::erase_if(messages, [](const Message &m) {
        return m.raw.isNull() || m.delivery != MessageDelivery::stored;
    });
    if (messages.empty() && !cursor)
        co_return;
    try {
        SqliteDatabase &db = m_database->connection();
        const WithoutDiskFlush relaxed(db);
        inTransaction(db, TransactionMode::Immediate, [&] {
            if (!messages.empty()) {
                SqliteStatement upsert = db.prepare(QStringLiteral(
                    "insert into messages "
                    "(account_key, chat_id, message_id, sequence, created_at, payload) "
                    "values (?, ?, ?, ?, ?, ?) "
                    "on conflict (account_key, chat_id, message_id) do update set "
                    "sequence = excluded.sequence, created_at = excluded.created_at, "
                    "payload = excluded.payload"));
                for (const Message &message : messages) {
                    upsert.bindAll({m_accountKey, chatId, message.id, message.sequence,
                                    toEpochMillis(message.createdAt),
                                    QString::fromUtf8(message.raw)});
                    upsert.run();
                    upsert.reset();
                }
            }
            db.execute(QStringLiteral("insert into chat_cursors "
                                      "(account_key, chat_id, cursor, sequence, fetched_at) "
                                      "values (?, ?, ?, ?, ?) "
                                      "on conflict (account_key, chat_id) do update set "
                                      "cursor = excluded.cursor, sequence = excluded.sequence, "
                                      "fetched_at = excluded.fetched_at"),
                       {m_accountKey, chatId, cursor, sequence, toEpochMillis(fetchedAt)});
            db.execute(QStringLiteral("delete from messages where account_key = ? and chat_id = ? "
                                      "and message_id not in (select message_id from messages "
                                      "where account_key = ? and chat_id = ? ") +
                           windowOrder + QStringLiteral(" limit ?)"),
                       {m_accountKey, chatId, m_accountKey, chatId, m_window});
        });
    } catch (...) {
        recordDropped("remember");
    }
    co_return;
}

QCoro::Task<void> TimelineCache::forget(QString chatId) {
    try {
        SqliteDatabase &db = m_database->connection();
        inTransaction(db, TransactionMode::Immediate, [&] {
            for (const char *table : {"messages", "chat_cursors", "delivery_reports"})
                db.execute(QStringLiteral("delete from %1 where account_key = ? and chat_id = ?")
                               .arg(QLatin1String(table)),
                           {m_accountKey, chatId});
        });
    } catch (...) {
        recordDropped("forget");
    }
    co_return;
}

QCoro::Task<void> TimelineCache::expireStale() {
    try {
        SqliteDatabase &db = m_database->connection();
        const auto rows = db.query(
            QStringLiteral(
                "select chat_id from chat_cursors where account_key = ? and fetched_at < ?"),
            {m_accountKey, toEpochMillis(m_clock()) - std::int64_t(m_maxAge.count())});
        for (const SqlRow &row : rows) {
            if (const auto chatId = row.at(0).text())
                expireChat(*chatId);
        }
    } catch (...) {
        recordDropped("expire");
    }
    co_return;
}

QCoro::Task<void> TimelineCache::rememberDelivered(QString chatId, std::int64_t sequence) {
    try {
        // Raised after every delivery report, which a chat flooding in makes
        // back to back: a flush each time held the UI thread on the disk for
        // tens of milliseconds under load. The server keeps what was
        // reported; a marker a power cut takes back costs one report again.
        SqliteDatabase &db = m_database->connection();
        const WithoutDiskFlush relaxed(db);
        db.execute(
            QStringLiteral("insert into delivery_reports (account_key, chat_id, sequence) "
                           "values (?, ?, ?) on conflict (account_key, chat_id) do update set "
                           "sequence = max(sequence, excluded.sequence)"),
            {m_accountKey, chatId, sequence});
    } catch (...) {
        recordDropped("remember_delivered");
    }
    co_return;
}

QCoro::Task<std::optional<std::int64_t>> TimelineCache::deliveredMarker(QString chatId) {
    try {
        SqliteStatement select = m_database->connection().prepare(QStringLiteral(
            "select sequence from delivery_reports where account_key = ? and chat_id = ?"));
        select.bindAll({m_accountKey, chatId});
        if (select.step())
            co_return select.optionalInteger(0);
    } catch (...) {
        // Read as no marker: at worst a delivery is reported a second time.
        recordCaughtFailure(QStringLiteral("cache.read_failed"), std::current_exception(),
                            {{QStringLiteral("cache"), QStringLiteral("timeline")},
                             {QStringLiteral("step"), QStringLiteral("delivered_marker")}});
    }
    co_return std::nullopt;
}

} // namespace velmorix
