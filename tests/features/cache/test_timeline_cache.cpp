/*
 * Checks how a cached chat window behaves on disk: how many messages it keeps, their order on
 * reading, when it expires, and which damaged rows cost one message or the whole window. Every
 * test starts on an empty database holding one account and one chat, because the window's rows are
 * refused without their chat. Tests write and read through the cache, then inspect or damage the
 * tables with plain SQL on the same connection. Writes and the cache take their time from one
 * manual clock, so an age can be set to the millisecond.
 */
#include "cache_fixtures.h"
#include "sync_counting_vfs.h"

#include "features/cache/chat_list_cache.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/domain/annotations.h"
#include "support/manual_clock.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;

namespace {

const QString account = QStringLiteral("w1:u1");
const QString chat = QStringLiteral("c");

// Built through `fromJson` so that `raw` is filled: the cache stores that payload, and one test
// inserts it into the table by hand. All messages share one creation time unless a test passes
// another.
Message message(const QString &id, std::optional<std::int64_t> sequence,
                std::int64_t createdMillis = 1'700'000'000'000) {
    Json json = {{"id", toStd(id)},
                 {"chatId", "c"},
                 {"createdAt", toStd(formatIso8601(fromEpochMillis(createdMillis)))},
                 {"content", {{"type", "text"}, {"version", 1}, {"data", {{"text", "hi"}}}}}};
    // Without a sequence the key is left out altogether, not written as null.
    if (sequence)
        json["sequence"] = *sequence;
    return Message::fromJson(json);
}

// Both ends are included: `sequenced(1, 150)` gives m1 to m150. Their creation times are equal, so
// only the sequence can put them in order.
std::vector<Message> sequenced(int from, int to) {
    std::vector<Message> out;
    for (int s = from; s <= to; ++s)
        out.push_back(message(QStringLiteral("m%1").arg(s), s));
    return out;
}

QStringList idsOf(const CachedTimeline &timeline) {
    QStringList ids;
    for (const Message &m : timeline.messages)
        ids << m.id;
    return ids;
}

} // namespace

class TestTimelineCache : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;
    // Counts up on every `init`, so each database gets its own subdirectory, even when a test
    // calls `init` a second time.
    int m_dirs = 0;
    // Shared by all tests of the run, unlike the database, so a test that advances it sets it
    // back.
    ManualClock m_clock;
    std::shared_ptr<CacheDatabase> m_db;
    std::unique_ptr<TimelineCache> m_cache;

    SqliteDatabase &sql() { return m_db->connection(); }
    std::optional<CachedTimeline> read() { return awaitTask(m_cache->read(chat)); }
    // The table name is pasted into the text because SQL cannot bind identifiers; callers pass
    // literals only.
    std::int64_t count(const char *table) {
        return countRows(sql(),
                         QStringLiteral("select count(*) from %1").arg(QLatin1String(table)));
    }
    void remember(std::vector<Message> messages, std::optional<QString> cursor = std::nullopt,
                  std::optional<std::int64_t> sequence = std::nullopt) {
        awaitTask(m_cache->remember(chat, std::move(messages), std::move(cursor), m_clock.now(),
                                    sequence));
    }

private Q_SLOTS:
    // The order matters: the account row comes first, then the chat row written by the list cache,
    // then the timeline cache. Without the chat row the foreign key would refuse each window
    // written here.
    void init() {
        m_db = openCacheIn(m_root.filePath(QString::number(++m_dirs)));
        QVERIFY(m_db);
        registerAccountRow(*m_db, QStringLiteral("u1"), QStringLiteral("w1"));
        ChatListCache chats(m_db, account);
        awaitTask(chats.writePage({ChatListItem::fromJson(Json{{"id", toStd(chat)}})}, std::nullopt,
                                  Instant{}, std::nullopt));
        m_cache = std::make_unique<TimelineCache>(m_db, account, TimelineCache::defaultWindow,
                                                  TimelineCache::defaultMaxAge, m_clock.clock());
    }
    // The cache goes before this reference to its database. Resetting twice does no harm, so a
    // test may already have closed both.
    void cleanup() {
        m_cache.reset();
        m_db.reset();
    }

    void windowKeepsTheNewestHundred() {
        remember(sequenced(1, 150), QStringLiteral("cur"), 150);
        // Counts stored rows, not returned ones: of 150 messages the oldest 50 are gone from the
        // table, which leaves m51 to m150.
        QCOMPARE(count("messages"), 100);
        const auto timeline = read();
        QVERIFY(timeline);
        QCOMPARE(timeline->messages.size(), std::size_t(100));
        QCOMPARE(idsOf(*timeline).first(), QStringLiteral("m51"));
        QCOMPARE(idsOf(*timeline).last(), QStringLiteral("m150"));
        QCOMPARE(timeline->cursor, std::optional<QString>(QStringLiteral("cur")));
        QCOMPARE(timeline->sequence, std::optional<std::int64_t>(150));
        // The fetch time is stored in whole milliseconds, so the expected value takes the same
        // round trip and loses any finer part.
        QCOMPARE(timeline->fetchedAt, fromEpochMillis(toEpochMillis(m_clock.now())));
    }

    // SQLite puts NULLs last under DESC; the window wants them first.
    void unsequencedMessagesComeFirstInTheWindow() {
        remember(sequenced(1, 5));
        std::vector<Message> loose;
        // A hundred messages fill the window exactly, so none of m1 to m5 may remain. Creation
        // times one millisecond apart fix the order n0 to n99.
        for (int i = 0; i < 100; ++i)
            loose.push_back(
                message(QStringLiteral("n%1").arg(i), std::nullopt, 1'700'000'000'000 + i));
        remember(loose);
        const auto timeline = read();
        QVERIFY(timeline);
        QCOMPARE(timeline->messages.size(), std::size_t(100));
        QVERIFY(idsOf(*timeline).filter(QStringLiteral("m")).isEmpty());
        // Unsequenced messages read back by creation time.
        QCOMPARE(idsOf(*timeline).first(), QStringLiteral("n0"));
        QCOMPARE(idsOf(*timeline).last(), QStringLiteral("n99"));
    }

    void readOrdersSequencedBeforeUnsequenced() {
        // The unsequenced messages are created 5 and 1 ms after the epoch, long before the
        // sequenced ones, and still read after them: having a sequence outranks creation time,
        // which only orders the unsequenced among themselves.
        remember(
            {message(QStringLiteral("late"), std::nullopt, 5), message(QStringLiteral("s9"), 9),
             message(QStringLiteral("early"), std::nullopt, 1), message(QStringLiteral("s2"), 2)});
        QCOMPARE(idsOf(*read()), QStringList({QStringLiteral("s2"), QStringLiteral("s9"),
                                              QStringLiteral("early"), QStringLiteral("late")}));
    }

    void unconfirmedMessagesAreNeverCached() {
        const Message pending = message(QStringLiteral("p"), 1).copyWith(MessageDelivery::pending);
        const Message failed = message(QStringLiteral("f"), 3).copyWith(MessageDelivery::failed);
        Message local = message(QStringLiteral("l"), 2);
        // Empties the payload of an otherwise ordinary message: without `raw` there is nothing
        // from the server to store.
        local.raw = QByteArray();
        remember({pending, failed, local});
        // With no message left to keep and neither cursor nor sequence given, not even a position
        // row is written. The second call passes a cursor, and that alone creates the row.
        QCOMPARE(count("chat_cursors"), 0);
        remember({pending, failed, local}, QStringLiteral("cur"));
        QCOMPARE(count("messages"), 0);
        QCOMPARE(count("chat_cursors"), 1);
    }

    void chatOutsideTheListWritesNothing() {
        // No chat row exists for this id, so both writes are refused as a whole. The calls still
        // complete normally, since a failed cache write must not reach the caller.
        awaitTask(m_cache->remember(QStringLiteral("other"), sequenced(1, 3), QStringLiteral("c"),
                                    m_clock.now(), 1));
        awaitTask(m_cache->rememberDelivered(QStringLiteral("other"), 4));
        QCOMPARE(count("messages"), 0);
        QCOMPARE(count("chat_cursors"), 0);
        QCOMPARE(count("delivery_reports"), 0);
    }

    void aWriteTheCacheCannotMakeIsRecorded() {
        DiagnosticsCapture diagnostics;
        awaitTask(m_cache->remember(QStringLiteral("other"), sequenced(1, 3), QStringLiteral("c"),
                                    m_clock.now(), 1));
        QTRY_COMPARE(diagnostics.events().size(), 1);
        // SQLite's code 19 is a constraint failure, here the missing chat row. The event names the
        // cache, the step and the error, but neither the chat nor its messages.
        QCOMPARE(diagnostics.events().first(),
                 QStringLiteral("cache.write_failed cache=timeline step=remember "
                                "error=SqliteException sqlite=19"));
    }

    void windowsExpireAfterThirtyDays_data() {
        QTest::addColumn<int>("extraMs");
        QTest::addColumn<bool>("fresh");
        // The limit itself still counts as fresh; a window is stale only once its age exceeds it.
        QTest::newRow("exactly 30 days") << 0 << true;
        QTest::newRow("one millisecond more") << 1 << false;
    }
    void windowsExpireAfterThirtyDays() {
        QFETCH(int, extraMs);
        QFETCH(bool, fresh);
        // Two ways to the same result: first the read alone finds the window stale and deletes it,
        // then `expireStale` removes it before the read.
        for (bool viaExpire : {false, true}) {
            remember(sequenced(1, 3), QStringLiteral("cur"));
            awaitTask(m_cache->rememberDelivered(chat, 3));
            const Instant start = m_clock.now();
            m_clock.advance(TimelineCache::defaultMaxAge + std::chrono::milliseconds(extraMs));
            if (viaExpire)
                awaitTask(m_cache->expireStale());
            QCOMPARE(read().has_value(), fresh);
            QCOMPARE(count("messages"), fresh ? 3 : 0);
            QCOMPARE(count("chat_cursors"), fresh ? 1 : 0);
            // Expiry never takes the delivered marker.
            QCOMPARE(awaitTask(m_cache->deliveredMarker(chat)), std::optional<std::int64_t>(3));
            // Puts the clock back so that the second pass, and the tests after it, start from the
            // same time.
            m_clock.set(start);
        }
    }

    // A fetch time outside the instant range is damaged: the window counts
    // as stale, like one whose time is not an integer.
    void damagedFetchTimeExpiresTheWindow_data() {
        QTest::addColumn<qint64>("stored");
        // The extremes of the integer type and the first value beyond each end of the instant
        // range, so both bounds are checked at their edge and far outside.
        QTest::newRow("lowest") << std::numeric_limits<qint64>::min();
        QTest::newRow("highest") << std::numeric_limits<qint64>::max();
        QTest::newRow("one before the first instant") << qint64(toEpochMillis(minInstant) - 1);
        QTest::newRow("one past the last instant") << qint64(toEpochMillis(maxInstant) + 1);
    }
    void damagedFetchTimeExpiresTheWindow() {
        QFETCH(qint64, stored);
        remember(sequenced(1, 3), QStringLiteral("cur"));
        sql().execute(QStringLiteral("update chat_cursors set fetched_at = ?"),
                      {std::int64_t(stored)});
        // The read does more than return nothing: it also deletes the messages and the position,
        // as the counts below show.
        QVERIFY(!read());
        QCOMPARE(count("messages"), 0);
        QCOMPARE(count("chat_cursors"), 0);
    }

    void messagesWithoutPositionReadAtTheEpoch() {
        // Inserts a message with no row in `chat_cursors`. Such a window is still returned, with
        // no cursor and a default fetch time, rather than treated as damaged.
        sql().execute(QStringLiteral("insert into messages values (?, 'c', 'm1', 1, 0, ?)"),
                      {account, QString::fromUtf8(message(QStringLiteral("m1"), 1).raw)});
        const auto timeline = read();
        QVERIFY(timeline);
        QVERIFY(!timeline->cursor);
        QCOMPARE(timeline->fetchedAt, Instant{});
    }

    // `survives` tells two kinds of damage apart. A payload that is unreadable or lacks a required
    // part costs only its own row, and m1 is still returned. A known field holding the wrong type,
    // such as a sequence stored as text, gives up the whole window.
    void unusablePayloads_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("survives");
        QTest::newRow("not JSON") << QStringLiteral("nope") << true;
        QTest::newRow("no chatId") << QStringLiteral("{\"id\":\"x\",\"content\":{}}") << true;
        QTest::newRow("no content") << QStringLiteral("{\"id\":\"x\",\"chatId\":\"c\"}") << true;
        QTest::newRow("sequence as text")
            << QStringLiteral("{\"id\":\"x\",\"chatId\":\"c\",\"content\":{},\"sequence\":\"7\"}")
            << false;
        QTest::newRow("content version as text")
            << QStringLiteral("{\"id\":\"x\",\"chatId\":\"c\",\"content\":{\"type\":\"text\","
                              "\"version\":\"1\"}}")
            << false;
        QTest::newRow("content without a type")
            << QStringLiteral("{\"id\":\"x\",\"chatId\":\"c\",\"content\":{\"version\":1}}")
            << true;
        const QString head = QStringLiteral("{\"id\":\"x\",\"chatId\":\"c\",\"content\":");
        // Valid JSON by its grammar, but beyond the range of a double.
        QTest::newRow("-1e400") << head + QStringLiteral("{\"n\":-1e400}}") << true;
        const auto nested = [&](int levels) {
            return head + QStringLiteral("{\"n\":") + QString(levels, u'[') +
                   QString(levels, u']') + QStringLiteral("}}");
        };
        // The message object and its content object add two levels around the arrays, so
        // `maxJsonDepth - 1` arrays make a depth of `maxJsonDepth + 1`.
        QTest::newRow("nested one past the limit") << nested(maxJsonDepth - 1) << true;
        QTest::newRow("nested 100000 deep") << nested(100000) << true;
        QTest::newRow("created in year 0")
            << head + QStringLiteral("{},\"createdAt\":\"0000-12-31T23:00:00Z\"}") << true;
    }
    void unusablePayloads() {
        QFETCH(QString, payload);
        QFETCH(bool, survives);
        remember(sequenced(1, 1), QStringLiteral("cur"));
        sql().execute(QStringLiteral("insert into messages values (?, 'c', 'x', 2, 0, ?)"),
                      {account, payload});
        const auto timeline = read();
        QCOMPARE(timeline.has_value(), survives);
        if (timeline)
            QCOMPARE(idsOf(*timeline), QStringList{QStringLiteral("m1")});
    }

    // A window holding a very long text is decoded away from the caller's
    // thread: it comes back whole, in order and with the position read with
    // its rows, though a write lands while it decodes; a stored shape the
    // code disagrees with still gives up the whole window.
    void windowsTooLargeToDecodeInPlace_data() {
        QTest::addColumn<qsizetype>("longText");
        QTest::newRow("decoded in place") << qsizetype(1'000);
        QTest::newRow("decoded on a worker") << qsizetype(300'000);
    }
    void windowsTooLargeToDecodeInPlace() {
        QFETCH(qsizetype, longText);
        // The repeated piece is six UTF-16 units long, so 1,000 gives 166 repeats and 300,000
        // gives 50,000.
        const QString text = QStringLiteral("@Анна ").repeated(longText / 6);
        Json mentions = Json::array();
        // One mention per repeat, covering five units: `end` is exclusive and leaves out the
        // space. The first spans 0 to 5, the second 6 to 11.
        for (qsizetype at = 0; at + 5 <= text.size(); at += 6)
            mentions.push_back(Json{{"userId", "u2"}, {"start", at}, {"end", at + 5}});
        std::vector<Message> window = sequenced(1, 3);
        window.push_back(Message::fromJson(
            Json{{"id", "long"},
                 {"chatId", "c"},
                 {"createdAt", "2025-03-04T05:06:07.123456Z"},
                 {"sequence", 4},
                 {"content",
                  {{"type", "text"},
                   {"version", 1},
                   {"data",
                    {{"text", toStd(text)},
                     {"annotations", {{"version", 1}, {"mentions", std::move(mentions)}}}}}}}}));
        window.push_back(message(QStringLiteral("m5"), 5));
        remember(std::move(window), QStringLiteral("cur"), 5);

        // The task is held, not awaited, so that the next write lands between the start of the
        // read and its result. The result must still show cursor "cur" and sequence 5, without m6.
        QCoro::Task<std::optional<CachedTimeline>> reading = m_cache->read(chat);
        remember(sequenced(6, 6), QStringLiteral("later"), 6);
        const auto timeline = awaitTask(std::move(reading));
        QVERIFY(timeline);
        QCOMPARE(idsOf(*timeline),
                 QStringList({QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3"),
                              QStringLiteral("long"), QStringLiteral("m5")}));
        QCOMPARE(timeline->cursor, std::optional<QString>(QStringLiteral("cur")));
        QCOMPARE(timeline->sequence, std::optional<std::int64_t>(5));
        const Message &long_ = timeline->messages[3];
        QCOMPARE(long_.content.display(), text);
        QCOMPARE(mentionsOf(long_.content).size(), std::size_t(text.size() / 6));

        // A fresh read does see the later write, so the first result was a consistent earlier
        // state and not a lost update.
        QCOMPARE(idsOf(*read()).last(), QStringLiteral("m6"));
        sql().execute(QStringLiteral("insert into messages values (?, 'c', 'x', 7, 0, ?)"),
                      {account, QStringLiteral("{\"id\":\"x\",\"chatId\":\"c\",\"content\":{},"
                                               "\"sequence\":\"7\"}")});
        QVERIFY(!read());
    }

    void deliveredMarkerNeverGoesDown() {
        QVERIFY(!awaitTask(m_cache->deliveredMarker(chat)));
        awaitTask(m_cache->rememberDelivered(chat, 10));
        // A lower report arriving late is ignored: the marker stays at 10 and moves again only
        // with 12.
        awaitTask(m_cache->rememberDelivered(chat, 7));
        QCOMPARE(awaitTask(m_cache->deliveredMarker(chat)), std::optional<std::int64_t>(10));
        awaitTask(m_cache->rememberDelivered(chat, 12));
        QCOMPARE(awaitTask(m_cache->deliveredMarker(chat)), std::optional<std::int64_t>(12));
    }

    void forgetRemovesWindowPositionAndMarker() {
        remember(sequenced(1, 2), QStringLiteral("cur"));
        awaitTask(m_cache->rememberDelivered(chat, 2));
        awaitTask(m_cache->forget(chat));
        QVERIFY(!read());
        QCOMPARE(count("chat_cursors"), 0);
        // Forgetting a chat takes the delivered marker too, whereas expiry leaves it in place.
        QVERIFY(!awaitTask(m_cache->deliveredMarker(chat)));
    }

    // A window write and a delivered marker commit without waiting for the
    // disk; the connection goes back to full flushes for the outbox's commits
    // that follow, also after a write that failed.
    void cacheWritesSkipTheFlushAndLeaveTheConnectionFlushing() {
        // Must exist before the database opens for its file to be counted, hence the closing and
        // the second `init`.
        const SyncCountingVfs vfs;
        m_cache.reset();
        m_db.reset();
        init();
        const auto level = [this] {
            return sql().query(QStringLiteral("pragma synchronous")).front().at(0).integer();
        };
        // Level 2 is SQLite's FULL, which flushes on commit.
        QCOMPARE(level(), std::optional<std::int64_t>(2));

        int before = SyncCountingVfs::syncs();
        remember(sequenced(1, 100), QStringLiteral("cur"), 100);
        QCOMPARE(SyncCountingVfs::syncs(), before);
        QCOMPARE(count("messages"), 100);
        QCOMPARE(level(), std::optional<std::int64_t>(2));

        before = SyncCountingVfs::syncs();
        awaitTask(m_cache->rememberDelivered(chat, 100));
        QCOMPARE(SyncCountingVfs::syncs(), before);
        QCOMPARE(awaitTask(m_cache->deliveredMarker(chat)), std::optional<std::int64_t>(100));
        QCOMPARE(level(), std::optional<std::int64_t>(2));

        // Refused by the foreign key: no chat row for it.
        awaitTask(m_cache->remember(QStringLiteral("elsewhere"), sequenced(1, 1), std::nullopt,
                                    m_clock.now(), std::nullopt));
        QCOMPARE(level(), std::optional<std::int64_t>(2));

        before = SyncCountingVfs::syncs();
        // The counterpart to the equal counts above: an ordinary transaction on the same
        // connection does raise the counter, so the counter works and full flushing is really
        // back.
        inTransaction(sql(), TransactionMode::Immediate, [&] {
            sql().execute(QStringLiteral("update chat_cursors set fetched_at = fetched_at + 1"));
        });
        QVERIFY(SyncCountingVfs::syncs() > before);
        // Closed here and not left to `cleanup`, which runs only after the local `vfs` is
        // destroyed while the database would still be using it.
        m_cache.reset();
        m_db.reset();
    }

    void rememberUpdatesExistingMessages() {
        remember({message(QStringLiteral("m"), std::nullopt)});
        remember({message(QStringLiteral("m"), 4)});
        const auto rows = sql().query(QStringLiteral("select sequence from messages"));
        // One row with sequence 4: the second write updated the message with the same id, neither
        // adding a duplicate nor keeping the empty sequence.
        QCOMPARE(rows, (std::vector<SqlRow>{{4}}));
    }
};

QTEST_GUILESS_MAIN(TestTimelineCache)
#include "test_timeline_cache.moc"
