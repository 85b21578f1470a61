/*
 * Checks the small parts that decide where a request goes and what it carries: the preference
 * store, the API and socket addresses, path encoding and headers. It also covers the counter that
 * marks old operations as stale, the expiry rule for credentials and the registered licence texts.
 * Most checks compare exact strings, so a change in encoding or header spelling shows up here.
 */
#include "config/app_config.h"
#include "config/asset_licences.h"
#include "core/net/api_request.h"
#include "core/net/operation_fence.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace std::chrono_literals;

class TestAppConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Without an organisation name QSettings() reports AccessError for good
    // and reads nothing back: a fresh install lost every preference.
    void preferencesAreReadAndWrittenOnAFreshInstall() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Has to be set before the preferences are first opened, so that the settings file lands
        // in the temporary directory and not in the user's own configuration. The fileName() check
        // below confirms it.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        {
            const auto preferences = AppConfig::openPreferences();
            QCOMPARE(preferences->status(), QSettings::NoError);
            QVERIFY(!preferences->value(QStringLiteral("appearance.mode")).isValid());
            preferences->setValue(QStringLiteral("appearance.mode"), QStringLiteral("dark"));
            // setValue alone changes only memory. sync() writes the file now, so the status read
            // next includes the outcome of the write.
            preferences->sync();
            QCOMPARE(preferences->status(), QSettings::NoError);
            QVERIFY(preferences->fileName().startsWith(home.path()));
        }
        const auto again = AppConfig::openPreferences();
        QCOMPARE(again->status(), QSettings::NoError);
        QCOMPARE(again->value(QStringLiteral("appearance.mode")).toString(),
                 QStringLiteral("dark"));
    }

    void socketUrlFollowsTheApiOrigin_data() {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("socket");
        QTest::newRow("https") << "https://api.example.test"
                               << "wss://api.example.test/ws";
        QTest::newRow("http") << "http://127.0.0.1:8787"
                              << "ws://127.0.0.1:8787/ws";
        // Only http maps to ws; a scheme that is neither http nor https still gets the encrypted
        // wss.
        QTest::newRow("other scheme") << "ftp://h.test"
                                      << "wss://h.test/ws";
        // The whole path /api/v2 gives way to /ws, while port 8443 and the query x=1 are carried
        // over.
        QTest::newRow("path replaced, port kept") << "https://h.test:8443/api/v2?x=1"
                                                  << "wss://h.test:8443/ws?x=1";
    }
    void socketUrlFollowsTheApiOrigin() {
        QFETCH(QString, api);
        QFETCH(QString, socket);
        QCOMPARE(AppConfig::socketUrlFor(QUrl(api)).toString(), socket);
    }

    void builtOriginIsUsable() {
        QVERIFY(AppConfig::apiBaseUrl().isValid());
        QCOMPARE(AppConfig::socketUrl().path(), QStringLiteral("/ws"));
    }

    void apiUrlEncodesEachIdAsOneSegment_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "c1"
                               << "/v1/chats/c1/messages";
        // Left as it is, the slash would split the id into two segments and address a different
        // resource.
        QTest::newRow("slash") << "a/b"
                               << "/v1/chats/a%2Fb/messages";
        // A raw ? would start the query and a raw # the fragment, so /messages would no longer be
        // part of the path.
        QTest::newRow("query chars") << "x?y#z"
                                     << "/v1/chats/x%3Fy%23z/messages";
        // Each letter is two bytes in UTF-8 and each byte is escaped by itself: three letters give
        // six escapes.
        QTest::newRow("cyrillic") << "чат"
                                  << "/v1/chats/%D1%87%D0%B0%D1%82/messages";
    }
    void apiUrlEncodesEachIdAsOneSegment() {
        QFETCH(QString, id);
        QFETCH(QString, path);
        // The base ends in a slash and the path begins with one; the expected paths show that they
        // join without doubling it.
        const QUrl url =
            apiUrl(QUrl(QStringLiteral("https://h.test/")),
                   QStringLiteral("/v1/chats/") + pathSegment(id) + QStringLiteral("/messages"));
        // path() decodes fully by default, which would turn %2F back into a slash and hide the
        // difference this test is about.
        QCOMPARE(url.path(QUrl::FullyEncoded), path);
        QCOMPARE(url.host(), QStringLiteral("h.test"));
        QVERIFY(url.query().isEmpty());
    }

    void dotSegmentsAreRefused() {
        // Dots are unreserved characters, so escaping cannot protect them: URL normalisation would
        // drop "." and let ".." remove the segment before it. Such ids throw instead, while three
        // dots are an ordinary name.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)pathSegment(QStringLiteral("..")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)pathSegment(QStringLiteral(".")));
        QCOMPARE(pathSegment(QStringLiteral("...")), QStringLiteral("..."));
    }

    void apiRequestCarriesTheUsualHeaders() {
        const auto r = apiRequest(QUrl(QStringLiteral("https://h.test/v1/x")),
                                  {QStringLiteral("tok"), true, JsonContentType::utf8});
        QCOMPARE(r.rawHeader("X-Velmorix-Client-Contract"), QByteArray("1"));
        QCOMPARE(r.rawHeader("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(r.rawHeader("Accept"), QByteArray("application/json"));
        QCOMPARE(r.rawHeader("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // Without a token the Authorization header is absent, not present with an empty value.
        const auto bare = apiRequest(QUrl(QStringLiteral("https://h.test/v1/x")),
                                     {std::nullopt, false, JsonContentType::plain});
        QVERIFY(!bare.hasRawHeader("Authorization"));
        QVERIFY(!bare.hasRawHeader("X-Velmorix-Client-Contract"));
        QCOMPARE(bare.rawHeader("Content-Type"), QByteArray("application/json"));
    }

    void fenceDropsStaleGenerations() {
        OperationFence fence;
        QCOMPARE(fence.current(), 0u);
        const auto mine = fence.begin();
        QCOMPARE(mine, 1u);
        QVERIFY(fence.isCurrent(mine));
        // This begin moves the generation from 1 to 2, so work that still holds 1 is stale
        // although nobody told it so.
        fence.begin();
        QVERIFY(!fence.isCurrent(mine));
    }

    void credentialFreshnessIsStrict() {
        const Instant now = fromEpochMillis(1'000'000);
        // The expiry must lie strictly after now plus the margin. With a margin of 1s, an expiry
        // at now + 1s is already stale and one microsecond more is fresh.
        QVERIFY(!isCredentialFresh(now + 1s, 1s, now));
        QVERIFY(isCredentialFresh(now + 1s + 1us, 1s, now));
        QVERIFY(!isCredentialFresh(now, 0s, now));
        QVERIFY(!isCredentialFresh(now - 1us, 0s, now));
    }

    void assetLicencesAreEntriesOfParagraphs() {
        // The registry is shared by the whole process, so it is emptied first; the two entries
        // counted below then come from this one registration.
        LicenceRegistry::clearForTesting();
        registerAssetLicences();
        const auto entries = LicenceRegistry::entries();
        QCOMPARE(entries.size(), std::size_t(2));
        QCOMPARE(entries[0].packages, QStringList{QStringLiteral("lucide")});
        QVERIFY(entries[0].paragraphs.size() > 3);
        QCOMPARE(entries[0].paragraphs.first(), QStringLiteral("ISC License"));
        QCOMPARE(entries[1].packages, QStringList{QStringLiteral("@livekit/protocol")});
        QCOMPARE(entries[1].paragraphs.first().trimmed(), QStringLiteral("Apache License"));
    }
};

QTEST_GUILESS_MAIN(TestAppConfig)
#include "test_app_config.moc"
