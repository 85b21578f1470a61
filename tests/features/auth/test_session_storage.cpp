/*
 * Checks how SecureSessionStorage keeps a session as one JSON entry in a secure store, and what it
 * does with damaged entries, a session left in plain settings and failing deletions. An in-memory
 * store replaces the platform's one, and an INI file in a temporary directory holds the settings.
 * A usable secure entry wins over the legacy keys; without an entry a legacy session is moved into
 * the store, and in both cases the legacy keys are removed. The account ids stay in the settings
 * through reads and go when the session is cleared.
 */
#include "features/auth/data/secure_store.h"
#include "features/auth/data/session_storage.h"
#include "support/await_task.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

const QString entry = u"velmorix.session"_s;
// Tests use these by index: 0 is the token, 1 the expiry, 2 the time of issue.
const QStringList legacyKeys = {u"velmorix.session_token"_s, u"velmorix.session_expires_at"_s,
                                u"velmorix.session_issued_at"_s};
// Index 0 is the workspace id, 1 the user id. They are kept apart from the legacy keys because a
// read must leave them alone.
const QStringList accountKeys = {u"velmorix.session_workspace_id"_s, u"velmorix.session_user_id"_s};

} // namespace

class TestSessionStorage : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // m_storage gets a raw pointer to these settings. They are declared before it and so outlive
    // it when the test object is destroyed.
    std::unique_ptr<QSettings> m_settings;
    // Shared with the storage, so a test can plant entries, look at the raw text and switch
    // failures on behind its back.
    std::shared_ptr<InMemorySecureStore> m_store;
    std::shared_ptr<SecureSessionStorage> m_storage;

    std::optional<Session> read() { return test::awaitTask(m_storage->readSession()); }
    bool hasAnyLegacyKey() const {
        for (const auto &k : legacyKeys)
            if (m_settings->contains(k))
                return true;
        return false;
    }

private Q_SLOTS:
    void init() {
        m_settings =
            std::make_unique<QSettings>(m_dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
        // The directory lives as long as the test object, so each init() opens the same file, and
        // what the last test wrote must be dropped.
        m_settings->clear();
        m_store = std::make_shared<InMemorySecureStore>();
        m_storage = std::make_shared<SecureSessionStorage>(m_store, m_settings.get());
    }

    void entryKeepsKeyOrderAndRoundTrips() {
        // The expiry has a single microsecond on top, which must survive: it is written with six
        // decimals as 40.000001Z, while the issue time in whole milliseconds gets three.
        const Session withIssue(u"tok"_s, fromEpochMicros(1'900'000'000'000'001),
                                fromEpochMillis(1'800'000'000'000));
        test::awaitTask(m_storage->writeSession(withIssue));
        QCOMPARE(m_store->entries().at(entry),
                 uR"({"token":"tok","expiresAt":"2030-03-17T17:46:40.000001Z",)"
                 uR"("issuedAt":"2027-01-15T08:00:00.000Z"})"_s);
        QCOMPARE(read(), std::optional<Session>(withIssue));

        const Session withoutIssue(u"t2"_s, fromEpochMillis(1'900'000'000'000), std::nullopt);
        test::awaitTask(m_storage->writeSession(withoutIssue));
        // A missing issue time is written as an explicit null; the key is not left out.
        QVERIFY(m_store->entries().at(entry).endsWith(u"\"issuedAt\":null}"_s));
        QCOMPARE(read(), std::optional<Session>(withoutIssue));
    }

    // Anything that is not a complete entry is deleted and counts as absent;
    // preferences stay untouched when there is no legacy session.
    void corruptEntriesAreDeleted_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not json") << u"{nope"_s;
        QTest::newRow("not an object") << u"[1]"_s;
        QTest::newRow("empty token")
            << uR"({"token":"","expiresAt":"2030-01-01T00:00:00Z","issuedAt":null})"_s;
        QTest::newRow("bad expiry") << uR"({"token":"t","expiresAt":"tomorrow"})"_s;
        // Hostile entries: each is simply unreadable, never a failure of the read.
        const QString valid = uR"({"token":"t","expiresAt":"2030-01-01T00:00:00Z","x":)"_s;
        // The text in "valid" stops where the value of "x" is due, and each row adds that value
        // and the closing brace. These three numbers are beyond the range of a double, which ends
        // near 1.8e308, so one bad value under an unused key spoils the whole entry.
        for (const char *number : {"1e400", "-1e400", "6e566"})
            QTest::addRow("number %s", number) << valid + QString::fromLatin1(number) + u'}';
        // The arrays alone reach maxJsonDepth, and the object around them adds one level more.
        QTest::newRow("nested one past the limit")
            << valid + QString(maxJsonDepth, u'[') + QString(maxJsonDepth, u']') + u'}';
        // Parsing has to stop at the limit, since recursion through this many levels could exhaust
        // the stack.
        QTest::newRow("nested 100000 deep")
            << valid + QString(100000, u'[') + QString(100000, u']') + u'}';
        // The text says 9999, but 23:30 at offset -01:00 is 00:30 UTC on 1 January 10000, which is
        // out of range.
        QTest::newRow("expiry in year 10000")
            << uR"({"token":"t","expiresAt":"9999-12-31T23:30:00-01:00"})"_s;
        QTest::newRow("expiry in year 0")
            << uR"({"token":"t","expiresAt":"0000-06-01T00:00:00Z"})"_s;
    }
    void corruptEntriesAreDeleted() {
        QFETCH(QString, stored);
        m_store->put(entry, stored);
        // One account id is planted to show that deleting the entry does not touch the account
        // settings.
        m_settings->setValue(accountKeys[0], u"w"_s);
        QCOMPARE(read(), std::nullopt);
        QVERIFY(m_store->entries().empty());
        QCOMPARE(m_settings->value(accountKeys[0]).toString(), u"w"_s);
    }

    // Whatever instant a session holds, its entry reads back: the edges of
    // the range exactly, anything beyond as the nearest edge.
    void entriesAtTheEdgesOfTimeReadBack_data() {
        QTest::addColumn<qint64>("expiresAt");
        QTest::addColumn<qint64>("issuedAt");
        QTest::addColumn<qint64>("readExpiresAt");
        QTest::addColumn<qint64>("readIssuedAt");
        const qint64 first = toEpochMicros(minInstant);
        const qint64 last = toEpochMicros(maxInstant);
        QTest::newRow("edges") << last << first << last << first;
        // One microsecond too far on either side comes back as the edge itself: last + 1 as last,
        // first - 1 as first.
        QTest::newRow("beyond the edges") << last + 1 << first - 1 << last << first;
        // The extremes of qint64 show that the limiting itself does not overflow.
        QTest::newRow("far beyond") << std::numeric_limits<qint64>::max()
                                    << std::numeric_limits<qint64>::min() << last << first;
    }
    void entriesAtTheEdgesOfTimeReadBack() {
        QFETCH(qint64, expiresAt);
        QFETCH(qint64, issuedAt);
        QFETCH(qint64, readExpiresAt);
        QFETCH(qint64, readIssuedAt);
        // Only the values read back are compared, so the test does not fix whether the limiting
        // happens when the instant is made, written or read.
        test::awaitTask(m_storage->writeSession(
            Session(u"t"_s, fromEpochMicros(expiresAt), fromEpochMicros(issuedAt))));
        const auto session = read();
        QVERIFY(session);
        QCOMPARE(toEpochMicros(session->expiresAt()), readExpiresAt);
        QVERIFY(session->issuedAt());
        QCOMPARE(toEpochMicros(*session->issuedAt()), readIssuedAt);
    }

    void unparsableIssueTimeIsUnknown() {
        // The number 5 is no time text. A bad issue time only becomes unknown, whereas a bad
        // expiry makes the whole entry unusable.
        m_store->put(entry, uR"({"token":"t","expiresAt":"2030-01-01T00:00:00Z","issuedAt":5})"_s);
        const auto session = read();
        QVERIFY(session);
        QCOMPARE(session->issuedAt(), std::nullopt);
    }

    void validEntryRemovesLeftoverLegacyKeys() {
        test::awaitTask(
            m_storage->writeSession(Session(u"new"_s, fromEpochMillis(1'900'000'000'000), {})));
        m_settings->setValue(legacyKeys[0], u"old"_s);
        m_settings->setValue(accountKeys[0], u"w"_s);
        m_settings->setValue(accountKeys[1], u"u"_s);
        // The secure entry is answered although a legacy token "old" exists.
        QCOMPARE(read()->token(), u"new"_s);
        QVERIFY(!hasAnyLegacyKey());
        // readAccount() needs both ids, so this also proves that neither was removed with the
        // legacy keys.
        QVERIFY(PreferencesSessionStorage(m_settings.get()).readAccount());
    }

    void legacySessionMovesToTheSecureStore_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expiresAt");
        QTest::addColumn<QString>("issuedAt"); // empty: not set
        QTest::addColumn<bool>("moved");
        QTest::newRow("token and expiry") << "legacy"
                                          << "2030-01-01T00:00:00Z"
                                          << "" << true;
        QTest::newRow("with issue time") << "legacy"
                                         << "2030-01-01T00:00:00Z"
                                         << "2029-12-31T00:00:00Z" << true;
        // A legacy session that cannot be used is not moved.
        QTest::newRow("expiry unparsable") << "legacy"
                                           << "later"
                                           << "" << false;
        QTest::newRow("empty token") << ""
                                     << "2030-01-01T00:00:00Z"
                                     << "" << false;
    }
    void legacySessionMovesToTheSecureStore() {
        QFETCH(QString, token);
        QFETCH(QString, expiresAt);
        QFETCH(QString, issuedAt);
        QFETCH(bool, moved);
        m_settings->setValue(legacyKeys[0], token);
        m_settings->setValue(legacyKeys[1], expiresAt);
        if (!issuedAt.isEmpty())
            m_settings->setValue(legacyKeys[2], issuedAt);
        const auto session = read();
        // Checked before looking at "moved": the legacy keys go even when the session was
        // unusable, so the next read does not try it again.
        QVERIFY(!hasAnyLegacyKey());
        QCOMPARE(session.has_value(), moved);
        QCOMPARE(m_store->entries().count(entry), std::size_t(moved ? 1 : 0));
        // The rows that are not moved have no session, and the checks below would dereference an
        // empty optional.
        if (!moved)
            return;
        QCOMPARE(session->token(), token);
        QCOMPARE(session->issuedAt().has_value(), !issuedAt.isEmpty());
        if (issuedAt.isEmpty())
            QVERIFY(m_store->entries().at(entry).endsWith(u"\"issuedAt\":null}"_s));
        // Read again: now from the secure entry.
        QCOMPARE(read(), session);
    }

    void storedAccount() {
        PreferencesSessionStorage prefs(m_settings.get());
        QCOMPARE(prefs.readAccount(), std::nullopt);
        m_settings->setValue(accountKeys[0], u"w"_s);
        // An empty user id counts as missing, and half an account is answered as none.
        m_settings->setValue(accountKeys[1], u""_s);
        QCOMPARE(prefs.readAccount(), std::nullopt);
        prefs.writeAccount(StoredAccount{u"w"_s, u"u"_s});
        QCOMPARE(prefs.readAccount(), std::optional<StoredAccount>(StoredAccount{u"w"_s, u"u"_s}));
        // The extra parentheses are needed because the preprocessor would split the macro's
        // argument at the commas inside the braces.
        QVERIFY((StoredAccount{u"w"_s, u"u"_s} != StoredAccount{u"w"_s, u"v"_s}));
    }

    void clearRemovesEntryAndFiveKeys() {
        test::awaitTask(m_storage->clearSession()); // empty store: no error
        test::awaitTask(
            m_storage->writeSession(Session(u"t"_s, fromEpochMillis(1'900'000'000'000), {})));
        for (const auto &k : legacyKeys + accountKeys)
            m_settings->setValue(k, u"x"_s);
        // A setting that has nothing to do with the session, which must be the only key left at
        // the end.
        m_settings->setValue(u"appearance.mode"_s, u"dark"_s);
        test::awaitTask(m_storage->clearSession());
        QVERIFY(m_store->entries().empty());
        QCOMPARE(m_settings->allKeys(), QStringList{u"appearance.mode"_s});
    }

    // A failed deletion must not let a signed-out session come back at the
    // next start: it is retried before the next read.
    void failedDeletionIsRetriedAtNextRead() {
        test::awaitTask(
            m_storage->writeSession(Session(u"t"_s, fromEpochMillis(1'900'000'000'000), {})));
        m_settings->setValue(accountKeys[0], u"w"_s);
        m_store->failRemoves = true;
        QVERIFY_THROWS_EXCEPTION(SecureStoreException, test::awaitTask(m_storage->clearSession()));
        // The deletion in the store threw, yet the account ids are gone: a failing store does not
        // keep the settings from being cleared.
        QVERIFY(!m_settings->contains(accountKeys[0]));

        // Still failing at the next start: the read fails rather than
        // answering the old session.
        QVERIFY_THROWS_EXCEPTION(SecureStoreException, read());
        // The entry is still in the store at this point. The next read first deletes it and then
        // finds no session, so "t" is not answered again.
        m_store->failRemoves = false;
        QCOMPARE(read(), std::nullopt);
        QVERIFY(m_store->entries().empty());
        // The pending mark must go once the deletion has succeeded. If it stayed, a session stored
        // later would be deleted at its first read.
        QVERIFY(!m_settings->contains(u"velmorix.session_clear_pending"_s));
    }

    void failuresReachTheCaller() {
        // A store that cannot be read must not look like an empty one: the exception reaches the
        // caller, where an empty result would mean signed out.
        m_store->failReads = true;
        QVERIFY_THROWS_EXCEPTION(SecureStoreException, read());
        m_store->failWrites = true;
        QVERIFY_THROWS_EXCEPTION(SecureStoreException, test::awaitTask(m_storage->writeSession(
                                                           Session(u"t"_s, Instant{}, {}))));
    }
};

QTEST_GUILESS_MAIN(TestSessionStorage)
#include "test_session_storage.moc"
