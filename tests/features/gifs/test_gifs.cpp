/*
 * Tests the GIF data layer without a user interface, from parsing one item, through the API
 * client's requests and failures, up to the store's search, paging and recents. A fake backend
 * answers over HTTP and records what it received, so tests can check both the outcome and the
 * traffic. Time is under control too: the store's typing delay goes through hand-fired timers, and
 * nothing is searched until a test fires them. Tests that need a special answer replace a route on
 * the backend that the GIF fake already serves.
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_gifs_backend.h"
#include "features/cache/cache_database.h"
#include "features/cache/recent_gifs_cache.h"
#include "features/gifs/data/gif_store.h"
#include "features/gifs/data/gifs_api.h"
#include "support/await_task.h"

#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::FakeResponse;

namespace {

// Timers the test fires by hand.
struct ManualTimers {
    // The flag is shared between this entry and the cancel function handed to the store, so
    // cancelling still works after the entry has been moved out of the list.
    struct Pending {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
        std::shared_ptr<bool> cancelled;
    };
    std::vector<Pending> pending;

    // The returned function captures this object by pointer, so it must outlive every store that
    // uses it and must not be moved. The delay is only recorded, never waited for. Cancelling sets
    // a flag and leaves the entry in the list, which is why live() has to filter.
    GifStore::StartTimer start() {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            auto cancelled = std::make_shared<bool>(false);
            pending.push_back({delay, std::move(fire), cancelled});
            return std::function<void()>([cancelled] { *cancelled = true; });
        };
    }
    int live() const {
        return int(std::count_if(pending.begin(), pending.end(),
                                 [](const Pending &p) { return !*p.cancelled; }));
    }
    // The list is swapped for an empty one before anything runs. A callback may start another
    // timer, which would otherwise grow the vector being walked; the new timer waits for the next
    // call instead. The flag is read just before each callback, so one callback can still cancel a
    // later one.
    void fireAll() {
        auto due = std::exchange(pending, {});
        for (auto &p : due)
            if (!*p.cancelled)
                p.fire();
    }
};

// Compares the whole header value, so a missing or different token yields no user.
std::optional<QString> authorize(const test::RecordedRequest &r) {
    if (r.header("authorization") == std::optional<QByteArray>("Bearer tok"))
        return u"u1"_s;
    return std::nullopt;
}

// Holds only the required fields. Format, alt, title and attribution are left out so that the
// defaults can be observed.
Json gif(const char *id) {
    return Json{{"provider", "klipy"}, {"assetId", id}, {"previewUrl", "p"},
                {"mediaUrl", "m"},     {"width", 10},   {"height", 20}};
}

} // namespace

// One object serves all the test functions, so init() resets the timers, the token and the counter
// as well as the network chain. Stores are locals of the tests and are gone before cleanup() takes
// the API away from under them.
class TestGifs : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeGifsBackend> m_gifs;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<GifsApi> m_api;
    ManualTimers m_timers;
    std::optional<QString> m_token = u"tok"_s;
    int m_revalidations = 0;

    // The token is read through the member at each call rather than copied, so a test can sign the
    // user out in the middle of a store's life. The second callback merely counts how often the
    // store asks for the session to be checked.
    std::unique_ptr<GifStore> makeStore() {
        return std::make_unique<GifStore>(
            m_api.get(), [this] { return m_token; }, [this] { ++m_revalidations; },
            m_timers.start());
    }
    int requests(const QString &path) const {
        return int(m_backend->requestsTo("GET", path).size());
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_gifs = std::make_unique<test::FakeGifsBackend>(*m_backend, authorize);
        m_client =
            std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(), [] { return u"w1"_s; });
        m_api = std::make_unique<GifsApi>(m_backend->baseUrl(), m_client.get());
        m_timers = {};
        m_token = u"tok"_s;
        m_revalidations = 0;
    }
    void cleanup() {
        // Dependents go before what they point at: the API uses the client, and the fake was built
        // on the backend.
        m_api.reset();
        m_client.reset();
        m_gifs.reset();
        m_backend.reset();
    }

    // Presence and type decide, not content: empty texts are kept, but a missing mediaUrl drops
    // the item. Both sides must be positive integers, so 0, -1, 1.5 and "1" all fail. An optional
    // field may be absent, yet one of the wrong type, like the numeric alt, still rejects the
    // whole item.
    void items_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("kept");
        // A fragment without braces, so that each row can append its own sizes and close the
        // object.
        const QByteArray base = R"("provider":"k","assetId":"a","previewUrl":"p","mediaUrl":"m")";
        QTest::newRow("minimal") << "{" + base + R"(,"width":1,"height":1})" << true;
        QTest::newRow("empty texts")
            << QByteArray(
                   R"({"provider":"","assetId":"","previewUrl":"","mediaUrl":"","width":1,"height":1})")
            << true;
        QTest::newRow("width 0") << "{" + base + R"(,"width":0,"height":1})" << false;
        QTest::newRow("negative height") << "{" + base + R"(,"width":1,"height":-1})" << false;
        QTest::newRow("text width") << "{" + base + R"(,"width":"1","height":1})" << false;
        QTest::newRow("real width") << "{" + base + R"(,"width":1.5,"height":1})" << false;
        QTest::newRow("no mediaUrl")
            << QByteArray(R"({"provider":"k","assetId":"a","previewUrl":"p","width":1,"height":1})")
            << false;
        QTest::newRow("numeric alt") << "{" + base + R"(,"width":1,"height":1,"alt":5})" << false;
    }
    void items() {
        QFETCH(QByteArray, json);
        QFETCH(bool, kept);
        QCOMPARE(GifItem::fromJson(parseJson(json)).has_value(), kept);
    }

    void itemDefaultsAndRoundTrip() {
        const GifItem item = *GifItem::fromJson(gif("a"));
        QCOMPARE(item.format, u"gif"_s);
        QCOMPARE(item.alt, QString());
        QCOMPARE(item.label, QString());
        // With neither a title nor an alt text, the spoken name falls back to a fixed word instead
        // of being empty.
        QCOMPARE(item.spokenName(), u"GIF"_s);
        GifItem full = item;
        full.title = u"кот"_s;
        full.label = u"KLIPY"_s;
        QCOMPARE(full.spokenName(), u"кот"_s);
        // Compared byte for byte, so the key order counts as well. The flat label is written
        // inside an attribution object that repeats the provider, and the empty alt is written
        // too.
        const Json json = full.toJson();
        QCOMPARE(QByteArray::fromStdString(json.dump()),
                 QByteArray(R"({"provider":"klipy","assetId":"a","previewUrl":"p","mediaUrl":"m",)"
                            R"("width":10,"height":20,"format":"gif","alt":"","title":"кот",)"
                            R"("attribution":{"provider":"klipy","label":"KLIPY"}})"));
        const GifItem back = *GifItem::fromJson(json);
        QCOMPARE(back.label, u"KLIPY"_s);
        QCOMPARE(back.title, full.title);
        QCOMPARE(back, full);
    }

    void requestsCarryOnlyTheirParameters() {
        // The empty country and the absent cursor must leave no parameter behind, not an empty
        // one. The expected query therefore holds just the limit, the locale and the text.
        const GifPage page =
            test::awaitTask(m_api->search(u"кот 1"_s, u"ru"_s, u""_s, std::nullopt, u"tok"_s));
        QVERIFY(!page.items.empty());
        const auto &r = m_backend->requests().first();
        QCOMPARE(r.query.toString(QUrl::FullyDecoded), u"limit=24&locale=ru&q=кот 1"_s);
        QVERIFY(!r.header("X-Velmorix-Client-Contract"));
        QVERIFY(!r.header("Accept"));
        QCOMPARE(r.header("X-Workspace-Id"), std::optional<QByteArray>("w1"));
        (void)test::awaitFailure<GifsApiException>(
            m_api->trending(u"ru-DE"_s, u"DE"_s, u"c+1"_s, u"tok"_s));
        QCOMPARE(m_backend->requests().last().query.toString(QUrl::FullyDecoded),
                 u"limit=24&locale=ru-DE&country=DE&cursor=c+1"_s);
        QCOMPARE(m_backend->requests().last().query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded),
                 u"c+1"_s);
    }

    void trendingPagesOf24() {
        const GifPage first =
            test::awaitTask(m_api->trending(u"ru"_s, std::nullopt, std::nullopt, u"tok"_s));
        QCOMPARE(first.items.size(), std::size_t(24));
        QVERIFY(first.nextCursor);
        // The inner call fetches the second page only for its cursor. With 24 + 24 + 12 = 60
        // items, the third page is short and must end the list by carrying no cursor.
        const GifPage third = test::awaitTask(m_api->trending(
            u"ru"_s, std::nullopt,
            test::awaitTask(m_api->trending(u"ru"_s, std::nullopt, first.nextCursor, u"tok"_s))
                .nextCursor,
            u"tok"_s));
        QCOMPARE(third.items.size(), std::size_t(12));
        QVERIFY(!third.nextCursor);
    }

    // Each row pairs an HTTP answer with the failure it must become. A 401 is decided by the
    // status alone, while other refusals are told apart by the error code in the body. Anything
    // unreadable counts as a provider failure, including a 201 with a valid list and a 200 whose
    // items or cursor have the wrong shape.
    void refusals_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("failure");
        QTest::addColumn<qint64>("retryMs"); // -1: none
        // The extra text starts with a comma and lands inside the error object, giving for example
        // {"error":{"code":"gif_rate_limited","retryAfterMs":1500}}.
        auto error = [](const char *code, const char *extra = "") {
            return QByteArray(R"({"error":{"code":")") + code + "\"" + extra + "}}";
        };
        QTest::newRow("401 any body") << 401 << QByteArray("x") << int(GifFailure::session) << -1LL;
        QTest::newRow("invalid_session")
            << 403 << error("invalid_session") << int(GifFailure::session) << -1LL;
        QTest::newRow("query") << 400 << error("gif_query_invalid") << int(GifFailure::query)
                               << -1LL;
        QTest::newRow("stale") << 400 << error("gif_cursor_stale") << int(GifFailure::staleCursor)
                               << -1LL;
        QTest::newRow("rate 1500") << 429 << error("gif_rate_limited", R"(,"retryAfterMs":1500)")
                                   << int(GifFailure::rateLimited) << 1500LL;
        // A delay of zero is treated as no delay given, the same as text or a negative number.
        QTest::newRow("rate 0") << 429 << error("gif_rate_limited", R"(,"retryAfterMs":0)")
                                << int(GifFailure::rateLimited) << -1LL;
        QTest::newRow("rate text") << 429 << error("gif_rate_limited", R"(,"retryAfterMs":"9")")
                                   << int(GifFailure::rateLimited) << -1LL;
        // Hostile: delays a duration cannot hold, and a float, give no delay.
        QTest::newRow("rate at the duration limit")
            << 429 << error("gif_rate_limited", R"(,"retryAfterMs":9223372036854775)")
            << int(GifFailure::rateLimited) << 9223372036854775LL;
        QTest::newRow("rate one past the duration limit")
            << 429 << error("gif_rate_limited", R"(,"retryAfterMs":9223372036854776)")
            << int(GifFailure::rateLimited) << -1LL;
        QTest::newRow("rate int64 max")
            << 429 << error("gif_rate_limited", R"(,"retryAfterMs":9223372036854775807)")
            << int(GifFailure::rateLimited) << -1LL;
        QTest::newRow("rate uint64 max")
            << 429 << error("gif_rate_limited", R"(,"retryAfterMs":18446744073709551615)")
            << int(GifFailure::rateLimited) << -1LL;
        QTest::newRow("rate int64 min")
            << 429 << error("gif_rate_limited", R"(,"retryAfterMs":-9223372036854775808)")
            << int(GifFailure::rateLimited) << -1LL;
        QTest::newRow("rate float") << 429 << error("gif_rate_limited", R"(,"retryAfterMs":1e300)")
                                    << int(GifFailure::rateLimited) << -1LL;
        QTest::newRow("slow") << 504 << error("gif_provider_timeout")
                              << int(GifFailure::providerSlow) << -1LL;
        QTest::newRow("confused") << 502 << error("gif_provider_invalid_response")
                                  << int(GifFailure::providerConfused) << -1LL;
        QTest::newRow("500 not json")
            << 500 << QByteArray("<html>") << int(GifFailure::provider) << -1LL;
        QTest::newRow("201") << 201 << QByteArray(R"({"items":[]})") << int(GifFailure::provider)
                             << -1LL;
        QTest::newRow("200 without items")
            << 200 << QByteArray("{}") << int(GifFailure::provider) << -1LL;
        QTest::newRow("200 numeric cursor") << 200 << QByteArray(R"({"items":[],"nextCursor":5})")
                                            << int(GifFailure::provider) << -1LL;
    }
    void refusals() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, failure);
        QFETCH(qint64, retryMs);
        // Takes the place of the trending route that the GIF fake set up in init().
        m_backend->route("GET", u"/v1/gifs/trending"_s, FakeResponse::raw(status, body));
        const auto e = test::awaitFailure<GifsApiException>(
            m_api->trending(u"ru"_s, std::nullopt, std::nullopt, u"tok"_s));
        QCOMPARE(int(e.failure()), failure);
        QCOMPARE(e.retryAfter().has_value(), retryMs >= 0);
        // The value is read only when one is expected, because dereferencing an empty optional is
        // undefined.
        if (retryMs >= 0)
            QCOMPARE(*e.retryAfter(), Micros(std::chrono::milliseconds(retryMs)));
    }

    void malformedItemsAreLeftOut() {
        // One bad entry must not cost the whole page: the bare number and the object without GIF
        // fields are skipped, and the two good items remain. The answer has no cursor, so there is
        // no next page.
        m_backend->route(
            "GET", u"/v1/gifs/trending"_s,
            FakeResponse::json(200, Json{{"items", {gif("a"), 5, {{"x", 1}}, gif("b")}}}));
        const GifPage page =
            test::awaitTask(m_api->trending(u"ru"_s, std::nullopt, std::nullopt, u"tok"_s));
        QCOMPARE(page.items.size(), std::size_t(2));
        QVERIFY(!page.nextCursor);
    }

    void offlineAndTimeout() {
        m_backend->route("GET", u"/v1/gifs/trending"_s, FakeResponse::neverAnswer());
        // A separate API object with a limit of 100 ms, so the silent route ends quickly. A
        // timeout is reported as offline, not as a slow provider, which is reserved for an answer
        // from the server.
        GifsApi slow(m_backend->baseUrl(), m_client.get(), std::chrono::milliseconds(100));
        QCOMPARE(test::awaitFailure<GifsApiException>(
                     slow.trending(u"ru"_s, std::nullopt, std::nullopt, u"tok"_s))
                     .failure(),
                 GifFailure::offline);
    }

    // The store.

    void typingIsDebounced() {
        auto store = makeStore();
        store->searchFor(u"ко"_s);
        store->searchFor(u"кот"_s);
        // The phase changes at once, before any request is sent. The second call cancelled the
        // timer of the first, so two entries are pending but only one is live.
        QCOMPARE(store->phase(), GifPhase::loading);
        QCOMPARE(m_timers.live(), 1);
        QCOMPARE(m_timers.pending.back().delay, std::chrono::milliseconds(350));
        m_timers.fireAll();
        QVERIFY(test::runUntil([&] { return store->phase() == GifPhase::ready; }));
        QCOMPARE(requests(u"/v1/gifs/search"_s), 1);
        QCOMPARE(m_backend->requests().first().query.queryItemValue(u"q"_s, QUrl::FullyDecoded),
                 u"кот"_s);
        for (const GifItem &item : store->items())
            QVERIFY(item.title.contains(u"кот"_s));
        // Trimmed, this equals the current query, so no new timer may start. The list was emptied
        // by fireAll(), which makes a live count of 0 conclusive.
        store->searchFor(u"  кот "_s);
        QCOMPARE(m_timers.live(), 0);
    }

    void aTrendingAnswerAfterASearchIsDropped() {
        m_backend->route("GET", u"/v1/gifs/trending"_s,
                         FakeResponse::json(200, Json{{"items", {gif("old")}}})
                             .after(std::chrono::milliseconds(100)));
        auto store = makeStore();
        // Opening is awaited only after the query has changed, so the delayed trending answer
        // arrives for a list nobody wants any more. The phase must stay loading, because the
        // search itself is still waiting for its timer.
        auto opening = store->open();
        store->searchFor(u"dog"_s);
        test::awaitTask(std::move(opening));
        QCOMPARE(store->phase(), GifPhase::loading);
        QVERIFY(store->results().isEmpty());
        m_timers.fireAll();
        QVERIFY(test::runUntil([&] { return store->phase() == GifPhase::ready; }));
        QVERIFY(!store->results().isEmpty());
        QVERIFY(store->results().first().assetId != u"old"_s);
    }

    void aStaleCursorRestartsTheList() {
        auto store = makeStore();
        test::awaitTask(store->open());
        QCOMPARE(store->results().size(), 24);
        // A restart of the provider (here: of the fake) forgets every cursor.
        m_gifs.reset();
        // The old routes belonged to the fake just destroyed, so they are removed before a new one
        // registers its own.
        m_backend->clearRoutes();
        m_gifs = std::make_unique<test::FakeGifsBackend>(*m_backend, authorize);
        // The saved cursor is now refused as stale. The store answers by loading the first page
        // again, so the count stays at 24 instead of reaching 48, and no failure is shown. The
        // wait covers a reload that outlasts this task.
        test::awaitTask(store->loadMore());
        QVERIFY(test::runUntil(
            [&] { return store->phase() == GifPhase::ready && !store->isLoadingMore(); }));
        QCOMPARE(store->results().size(), 24);
        QVERIFY(!store->failure());
        // Shows that the restart also stored a fresh cursor: the next page now appends to the
        // list, 24 + 24 = 48.
        test::awaitTask(store->loadMore());
        QCOMPARE(store->results().size(), 48);
    }

    void failuresStayWithTheResults() {
        auto store = makeStore();
        test::awaitTask(store->open());
        m_backend->route("GET", u"/v1/gifs/trending"_s, FakeResponse::error(401, u"x"_s));
        // A refused continuation marks the store as failed but keeps the 24 results already
        // loaded. Because the failure is about the session, the store also asks for a check,
        // exactly once.
        test::awaitTask(store->loadMore());
        QCOMPARE(store->phase(), GifPhase::failed);
        QCOMPARE(store->failure(), std::optional<GifFailure>(GifFailure::session));
        QCOMPARE(store->results().size(), 24);
        QCOMPARE(m_revalidations, 1);
        const int before = int(m_backend->requests().size());
        test::awaitTask(store->loadMore()); // failed: no continuation
        QCOMPARE(int(m_backend->requests().size()), before);
        // Without a token a retry has nothing to sign its request with, so it must send none. The
        // request count proves it.
        m_token.reset();
        test::awaitTask(store->retry());
        QCOMPARE(int(m_backend->requests().size()), before);
    }

    void recentsComeFirstAndPersist() {
        // Declared first so that it is destroyed last, after the stores, the cache and the
        // database that keeps its files there.
        QTemporaryDir dir;
        const QString path = dir.path();
        auto database = test::awaitTask(CacheDatabase::open(locatorIn([path] { return path; })));
        QVERIFY(database);
        test::awaitTask(database->registerAccount(u"u1"_s, u"w1"_s));
        auto cache = std::make_shared<RecentGifsCache>(database, u"w1:u1"_s);
        auto store = makeStore();
        test::awaitTask(store->useCache(cache));
        test::awaitTask(store->open());
        const GifItem third = store->results().at(2);
        test::awaitTask(store->remember(third));
        test::awaitTask(store->remember(store->results().at(5)));
        // Remembering the same item again moves it to the front instead of adding a copy, so two
        // recents remain. The combined list leaves out results already shown as recents: 2 + 22 =
        // 24.
        test::awaitTask(store->remember(third));
        QCOMPARE(store->recents().size(), 2);
        QCOMPARE(store->items().size(), 24);
        QCOMPARE(store->items().first(), third);
        store->searchFor(u"cat"_s);
        QVERIFY(store->items().isEmpty()); // a query hides the recents
        // Another session reads them back.
        auto other = makeStore();
        // Loading from the cache alone fills the recents; this store was never opened.
        test::awaitTask(other->useCache(cache));
        QCOMPARE(other->recents().size(), 2);
        QCOMPARE(other->recents().first(), third);
        other->clear();
        QVERIFY(other->recents().isEmpty());
        QCOMPARE(other->phase(), GifPhase::idle);
        // Detaching the cache after clearing must not bring the old entries back.
        test::awaitTask(other->useCache(nullptr));
        QVERIFY(other->recents().isEmpty());
    }

    // The store starts in English until it is told of the app's locale. From then on the language
    // is Russian, and a country is appended only when it is present and not empty, so an empty
    // text and no value give the same result.
    void appLocale() {
        auto store = makeStore();
        QCOMPARE(store->locale(), u"en"_s);
        store->useAppLocale(u"DE"_s);
        QCOMPARE(store->locale(), u"ru-DE"_s);
        store->useAppLocale(u""_s);
        QCOMPARE(store->locale(), u"ru"_s);
        store->useAppLocale(std::nullopt);
        QCOMPARE(store->locale(), u"ru"_s);
    }
};

// A core application is enough: these tests need an event loop for the network, but no display.
QTEST_GUILESS_MAIN(TestGifs)
#include "test_gifs.moc"
