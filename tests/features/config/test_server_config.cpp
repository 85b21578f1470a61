#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/config/server_config_store.h"
#include "features/messages/domain/reaction_catalogue.h"
#include "support/await_task.h"
#include "support/fake_realtime_backend.h"
#include "support/manual_clock.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace std::chrono_literals;

namespace {

const QString thumbsUp = QStringLiteral("👍");
const QString fire = QStringLiteral("🔥");

Json document(int version, Json allowed) {
    return Json{{"schemaVersion", version}, {"reactions", {{"allowed", std::move(allowed)}}}};
}

} // namespace

class TestServerConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeRealtimeBackend> m_fake;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<ReactionCatalogue> m_catalogue;
    std::unique_ptr<ServerConfigStore> m_store;
    std::optional<test::ManualClock> m_clock;

    QString origin() const { return serverConfigOrigin(m_backend->baseUrl()); }
    QString storedText() const {
        return m_settings->value(PreferencesServerConfigStorage::keyFor(origin())).toString();
    }
    void makeStore() {
        m_store = std::make_unique<ServerConfigStore>(
            std::make_unique<ServerConfigApi>(m_backend->baseUrl(), m_client.get()),
            m_catalogue.get(), origin(),
            std::make_unique<PreferencesServerConfigStorage>(m_settings.get()), m_clock->clock());
    }
    QList<test::RecordedRequest> configRequests() const {
        return m_backend->requestsTo("GET", QStringLiteral("/v1/config"));
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("prefs.ini")),
                                                 QSettings::IniFormat);
        m_backend = std::make_unique<test::FakeBackend>();
        m_fake = std::make_unique<test::FakeRealtimeBackend>(*m_backend);
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        m_catalogue = std::make_unique<ReactionCatalogue>(ReactionCatalogue::defaultReactions());
        m_clock.emplace(*parseIso8601(u"2025-05-01T10:00:00Z"));
        makeStore();
    }
    void cleanup() {
        m_store.reset();
        m_catalogue.reset();
        m_client.reset();
        m_fake.reset();
        m_backend.reset();
        m_settings.reset();
        m_dir.reset();
    }

    void fetchStoreAndRevalidate() {
        QSignalSpy catalogueChanged(m_catalogue.get(), &ReactionCatalogue::changed);
        m_store->restore();
        QVERIFY(!m_store->current());
        QCOMPARE(catalogueChanged.size(), 0);

        const QByteArray weakTag = "W/\"abc-1\"";
        m_fake->setConfig(document(1, Json::array({toStd(thumbsUp), "", 5, toStd(fire)})), weakTag);
        test::awaitTask(m_store->refresh(QStringLiteral("tok")));
        QVERIFY(!configRequests().first().header("If-None-Match"));
        QCOMPARE(configRequests().first().header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(configRequests().first().header("X-Velmorix-Client-Contract"), QByteArray("1"));
        QCOMPARE(m_catalogue->reactions(), (QStringList{thumbsUp, fire}));
        QCOMPARE(catalogueChanged.size(), 1);
        QCOMPARE(storedText(),
                 QStringLiteral("{\"reactions\":[\"👍\",\"🔥\"],\"etag\":\"W/"
                                "\\\"abc-1\\\"\",\"fetchedAt\":\"2025-05-01T10:00:00.000Z\"}"));

        // Unchanged: the tag goes back verbatim, only fetchedAt moves.
        m_clock->advance(1h);
        test::awaitTask(m_store->refresh(QStringLiteral("tok")));
        QCOMPARE(configRequests().last().header("If-None-Match"), weakTag);
        QCOMPARE(m_store->current()->fetchedAt, *parseIso8601(u"2025-05-01T11:00:00Z"));
        QVERIFY(storedText().contains(u"2025-05-01T11:00:00.000Z"));
        QCOMPARE(catalogueChanged.size(), 1);

        // A later start restores the stored copy before any session.
        m_catalogue = std::make_unique<ReactionCatalogue>(ReactionCatalogue::defaultReactions());
        makeStore();
        m_store->restore();
        QCOMPARE(m_catalogue->reactions(), (QStringList{thumbsUp, fire}));
        QCOMPARE(m_store->current()->etag, QString::fromUtf8(weakTag));
    }

    void answersThatChangeNothing_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("schema version 2") << 0;
        QTest::newRow("schema version as text") << 1;
        QTest::newRow("no allowed reaction") << 2;
        QTest::newRow("HTTP 500") << 3;
        QTest::newRow("not JSON") << 4;
        QTest::newRow("dropped connection") << 5;
        QTest::newRow("reactions not an object") << 6;
    }
    void answersThatChangeNothing() {
        QFETCH(int, kind);
        m_fake->setConfig(document(1, Json::array({toStd(fire)})), QByteArray("\"v1\""));
        test::awaitTask(m_store->refresh(QStringLiteral("tok")));
        const QString before = storedText();
        const auto current = m_store->current();
        QSignalSpy catalogueChanged(m_catalogue.get(), &ReactionCatalogue::changed);
        m_clock->advance(1h);
        switch (kind) {
        case 0:
            m_fake->setConfig(document(2, Json::array({toStd(thumbsUp)})), QByteArray("\"v2\""));
            break;
        case 1:
            m_fake->setConfig(
                Json{{"schemaVersion", "1"}, {"reactions", {{"allowed", {toStd(thumbsUp)}}}}},
                QByteArray("\"v2\""));
            break;
        case 2:
            m_fake->setConfig(document(1, Json::array({"", 3})), QByteArray("\"v2\""));
            break;
        case 3:
            m_fake->answerConfigWith(test::FakeResponse::error(500, QStringLiteral("x")));
            break;
        case 4:
            m_fake->answerConfigWith(test::FakeResponse::raw(200, "<html>"));
            break;
        case 5:
            m_fake->answerConfigWith(test::FakeResponse::dropConnection());
            break;
        case 6:
            m_fake->setConfig(Json{{"schemaVersion", 1}, {"reactions", Json::array({"x"})}},
                              QByteArray("\"v2\""));
            break;
        }
        test::awaitTask(m_store->refresh(QStringLiteral("tok")));
        QCOMPARE(storedText(), before);
        QVERIFY(m_store->current() == current);
        QCOMPARE(m_catalogue->reactions(), QStringList{fire});
        QCOMPARE(catalogueChanged.size(), 0);
    }

    // Hostile answers: the fetch answers unavailable without raising, and
    // the last accepted list stays.
    void hostileAnswersChangeNothing_data() {
        QTest::addColumn<QByteArray>("body");
        const QByteArray head = R"({"schemaVersion":1,"reactions":{"allowed":["👍"]},"x":)";
        for (const char *number : {"1e400", "-1e400", "6e566"})
            QTest::addRow("%s", number) << head + number + "}";
        QTest::newRow("schema version 1e400")
            << QByteArray(R"({"schemaVersion":1e400,"reactions":{"allowed":["👍"]}})");
        QTest::newRow("nested one past the limit")
            << head + QByteArray(maxJsonDepth, '[') + QByteArray(maxJsonDepth, ']') + "}";
        // About 120 KB, far under the answer size cap.
        QTest::newRow("nested 60000 deep")
            << head + QByteArray(60000, '[') + QByteArray(60000, ']') + "}";
    }
    void hostileAnswersChangeNothing() {
        QFETCH(QByteArray, body);
        m_fake->setConfig(document(1, Json::array({toStd(fire)})), QByteArray("\"v1\""));
        test::awaitTask(m_store->refresh(QStringLiteral("tok")));
        const QString before = storedText();
        m_fake->answerConfigWith(test::FakeResponse::raw(200, body));

        ServerConfigApi api(m_backend->baseUrl(), m_client.get());
        const ServerConfigResult result =
            test::awaitTask(api.fetch(std::nullopt, QStringLiteral("tok")));
        QVERIFY(std::holds_alternative<ServerConfigUnavailable>(result));

        test::awaitTask(m_store->refresh(QStringLiteral("tok")));
        QCOMPARE(storedText(), before);
        QCOMPARE(m_catalogue->reactions(), QStringList{fire});
    }

    void answerWithoutTagIsStoredWithNullTag() {
        m_fake->setConfig(document(1, Json::array({toStd(fire)})), std::nullopt);
        test::awaitTask(m_store->refresh(QStringLiteral("tok")));
        QVERIFY(storedText().contains(u"\"etag\":null"));
        QVERIFY(!m_store->current()->etag);
        test::awaitTask(m_store->refresh(QStringLiteral("tok")));
        QCOMPARE(configRequests().size(), 2);
        QVERIFY(!configRequests().last().header("If-None-Match"));
    }

    void secondRefreshWhileRunningSendsNothing() {
        m_fake->answerConfigWith(
            test::FakeResponse::json(200, document(1, Json::array({toStd(fire)}))).after(200ms));
        auto first = m_store->refresh(QStringLiteral("tok"));
        auto second = m_store->refresh(QStringLiteral("tok"));
        QVERIFY(second.isReady());
        test::awaitTask(std::move(second));
        test::awaitTask(std::move(first));
        QCOMPARE(configRequests().size(), 1);
        QCOMPARE(m_catalogue->reactions(), QStringList{fire});
    }

    void unusableStoredCopies_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << "{reactions";
        QTest::newRow("empty") << "";
        QTest::newRow("array") << "[]";
        QTest::newRow("reactions not a list")
            << R"({"reactions":"👍","etag":null,"fetchedAt":"2025-01-01T00:00:00Z"})";
        QTest::newRow("no fetchedAt") << R"({"reactions":["👍"],"etag":null})";
        QTest::newRow("bad fetchedAt") << R"({"reactions":["👍"],"etag":null,"fetchedAt":"later"})";
        QTest::newRow("fetchedAt in year 10000")
            << R"({"reactions":["👍"],"etag":null,"fetchedAt":"9999-12-31T23:30:00-01:00"})";
        for (const char *number : {"1e400", "-1e400", "6e566"})
            QTest::addRow("%s", number) << QStringLiteral(R"({"reactions":["👍",%1],"etag":null,)"
                                                          R"("fetchedAt":"2025-01-01T00:00:00Z"})")
                                               .arg(QLatin1String(number));
        QTest::newRow("nested 100000 deep")
            << QStringLiteral(R"({"reactions":["👍"],"fetchedAt":"2025-01-01T00:00:00Z","x":)") +
                   QString(100000, u'[') + QString(100000, u']') + u'}';
    }
    void unusableStoredCopies() {
        QFETCH(QString, text);
        m_settings->setValue(PreferencesServerConfigStorage::keyFor(origin()), text);
        QSignalSpy catalogueChanged(m_catalogue.get(), &ReactionCatalogue::changed);
        m_store->restore();
        QVERIFY(!m_store->current());
        QCOMPARE(catalogueChanged.size(), 0);
    }

    void storedCopyReadsLeniently() {
        m_settings->setValue(
            PreferencesServerConfigStorage::keyFor(origin()),
            QStringLiteral(
                R"({"reactions":["🔥","",7,"👍"],"etag":5,"fetchedAt":"2025-01-01T03:00:00+03:00"})"));
        m_store->restore();
        QVERIFY(m_store->current());
        QCOMPARE(m_store->current()->reactions, (QStringList{fire, thumbsUp}));
        QVERIFY(!m_store->current()->etag);
        QCOMPARE(formatIso8601(m_store->current()->fetchedAt),
                 QStringLiteral("2025-01-01T00:00:00.000Z"));
        QCOMPARE(m_catalogue->reactions(), (QStringList{fire, thumbsUp}));
    }

    void origins_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("origin");
        QTest::newRow("plain") << "https://api.example.test"
                               << "https://api.example.test";
        QTest::newRow("user information is dropped") << "https://user:secret@api.example.test:8443"
                                                     << "https://api.example.test:8443";
        QTest::newRow("default port dropped") << "https://api.example.test:443"
                                              << "https://api.example.test";
        QTest::newRow("http with port") << "http://127.0.0.1:8787"
                                        << "http://127.0.0.1:8787";
        QTest::newRow("ipv6") << "http://[::1]:9000"
                              << "http://[::1]:9000";
        QTest::newRow("no authority") << "file:config"
                                      << "file:config";
    }
    void origins() {
        QFETCH(QString, base);
        QFETCH(QString, origin);
        QCOMPARE(serverConfigOrigin(QUrl(base)), origin);
    }

    void catalogueAdopts_data() {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("result");
        QTest::addColumn<bool>("notified");
        const QStringList defaults = ReactionCatalogue::defaultReactions();
        QTest::newRow("blanks and repeats dropped")
            << QStringList{fire, u" "_qs, QString(), thumbsUp, fire, u" 🎉"_qs}
            << QStringList{fire, thumbsUp, u" 🎉"_qs} << true;
        QTest::newRow("nothing usable") << QStringList{u"  "_qs} << defaults << false;
        QTest::newRow("same list") << defaults << defaults << false;
    }
    void catalogueAdopts() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, result);
        QFETCH(bool, notified);
        QSignalSpy changed(m_catalogue.get(), &ReactionCatalogue::changed);
        m_catalogue->adopt(input);
        QCOMPARE(m_catalogue->reactions(), result);
        QCOMPARE(changed.size(), notified ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestServerConfig)
#include "test_server_config.moc"
