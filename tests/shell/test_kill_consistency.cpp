// A kill at any moment leaves a consistent database: a child process signs
// in, switches workspace and signs out in a loop on a real cache file and is
// killed with SIGKILL at random points. After each kill the file passes
// SQLite's integrity and foreign-key checks and every partition is whole or
// absent; at the end a new root attaches the file and resumes the partition
// that was kept.

#include "app_state_fixture.h"

#include "core/db/sqlite_database.h"
#include "core/identity/uuid_v7.h"
#include "features/messages/data/message_outbox_runtime.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "support/await_task.h"
#include "support/events_drained.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

namespace {

constexpr int operationsPerVisit = 3;

// The same accounts in the child and in the test, so that ids match.
void addAccounts(test::AppStateFixture &fixture) {
    fixture.auth.account(test::AppStateFixture::demoEmail)
        .workspaces.append({u"ws-b"_s, u"Второе"_s, u"owner"_s, {}, false});
}

std::unique_ptr<VelmorixAppState> rootOver(test::AppStateFixture &fixture, const QString &folder) {
    VelmorixAppState::Dependencies dependencies;
    dependencies.apiBaseUrl = fixture.backend.baseUrl();
    dependencies.secureStore = fixture.store;
    dependencies.settings = &fixture.settings;
    dependencies.clock = fixture.clock.clock();
    dependencies.openCache = [folder] {
        return CacheDatabase::open(locatorIn([folder] { return folder; }));
    };
    return std::make_unique<VelmorixAppState>(std::move(dependencies));
}

MessageOutboxRuntime *runtimeOf(VelmorixAppState &state) {
    return state.timelineCacheServices().outboxRuntime.get();
}

bool attachedIn(VelmorixAppState &state, const QString &workspaceId) {
    return test::runUntil(
        [&] {
            return state.accountStorage() && runtimeOf(state) &&
                   runtimeOf(state)->partition().workspaceId == workspaceId &&
                   state.sessionStarted();
        },
        10s);
}

void enqueueSome(VelmorixAppState &state) {
    // The store directly: the runtime keeps an unreadable payload from the
    // network, so the rows stay.
    const std::shared_ptr<MessageOutboxRuntime> runtime =
        state.timelineCacheServices().outboxRuntime;
    for (int i = 0; i < operationsPerVisit; ++i)
        test::awaitTask(runtime->store()->enqueue(runtime->partition(), OutboxKind::message,
                                                  newUuidV7(), u"{}"_s, u"f"_s,
                                                  u"chat-%1"_s.arg(i)));
}

bool hasOutbox(SqliteDatabase &db) {
    return !db.query(u"select 1 from sqlite_master where name = 'durable_outbox_operations'"_s)
                .empty();
}

// The child: attach, queue, switch, queue, switch back, sign out; forever.
int runChild(const QString &folder) {
    std::printf("started\n");
    std::fflush(stdout);
    test::AppStateFixture fixture;
    addAccounts(fixture);
    auto state = rootOver(fixture, folder);
    fixture.storeSessionOf(test::AppStateFixture::demoEmail);
    state->initState();
    for (;;) {
        if (!attachedIn(*state, u"ws-demo"_s))
            return 2;
        std::printf("attached\n");
        std::fflush(stdout);
        enqueueSome(*state);
        test::awaitTask(state->auth()->preferWorkspace(u"ws-b"_s));
        if (!attachedIn(*state, u"ws-b"_s))
            return 3;
        enqueueSome(*state);
        test::awaitTask(state->auth()->preferWorkspace(u"ws-demo"_s));
        if (!attachedIn(*state, u"ws-demo"_s))
            return 4;
        test::awaitTask(state->auth()->signOut());
        fixture.storeSessionOf(test::AppStateFixture::demoEmail);
        test::awaitTask(state->auth()->restore());
    }
}

} // namespace

class TestKillConsistency : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedAtRandomPointsTheFileStaysConsistent() {
        QTemporaryDir folder;
        const quint32 seed = QRandomGenerator::system()->generate();
        std::printf("kill seed %u\n", seed);
        std::fflush(stdout);
        QRandomGenerator random(seed);
        int attachments = 0;
        const QString path = folder.filePath(CacheDatabase::fileName());

        for (int round = 0; round < 6; ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // What a killed child leaves in its temporary folders goes with ours.
            QDir(folder.path()).mkpath(u"tmp"_s);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"TMPDIR"_s, folder.filePath(u"tmp"_s));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {u"--child"_s, folder.path()});
            QVERIFY(child.waitForStarted());
            // Loading a sanitized binary's libraries can take seconds on a
            // busy machine: the random wait counts from when the child runs,
            // and the first round's from its first sign-in.
            QByteArray output;
            const QByteArray awaited = round == 0 ? "attached" : "started";
            QVERIFY(test::runUntil(
                [&] {
                    output += child.readAllStandardOutput();
                    return output.contains(awaited) || child.state() != QProcess::Running;
                },
                60s));
            QTest::qWait(int(random.bounded(300, 1800)));
            if (child.state() != QProcess::Running)
                QFAIL(qPrintable(u"the child ended early with %1"_s.arg(child.exitCode())));
            output += child.readAllStandardOutput();
            attachments += output.count("attached");
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(5000));

            if (!QFile::exists(path))
                continue;
            auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
            QCOMPARE(db->query(u"pragma integrity_check"_s).at(0).at(0).text(),
                     std::optional(u"ok"_s));
            QVERIFY(db->query(u"pragma foreign_key_check"_s).empty());
            // Killed before the schema was written: nothing more to check.
            if (!hasOutbox(*db))
                continue;
            // Whole or absent: no operation without its partition, and each
            // visit's operations went in one by one, never beyond a visit.
            QCOMPARE(db->query(u"select count(*) from durable_outbox_operations o where not "
                               "exists (select 1 from outbox_partitions p where p.account_subject "
                               "= o.account_subject and p.workspace_id = o.workspace_id and "
                               "p.generation = o.account_generation)"_s)
                         .at(0)
                         .at(0)
                         .integer(),
                     std::optional<std::int64_t>(0));
        }

        // The kills fell while the child was working, not before it began.
        QVERIFY(attachments > 0);

        // A new root attaches the file and resumes what was kept.
        test::AppStateFixture fixture;
        addAccounts(fixture);
        std::int64_t kept = 0;
        if (QFile::exists(path)) {
            auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
            if (hasOutbox(*db))
                kept = db->query(u"select count(*) from durable_outbox_operations where "
                                 "workspace_id = 'ws-demo'"_s)
                           .at(0)
                           .at(0)
                           .integer()
                           .value_or(0);
        }
        auto state = rootOver(fixture, folder.path());
        fixture.storeSessionOf(test::AppStateFixture::demoEmail);
        state->initState();
        QVERIFY2(
            attachedIn(*state, u"ws-demo"_s),
            qPrintable(state->authStateName() + u" attached: "_s +
                       (state->accountStorage() ? state->accountStorage()->accountKey : u"none"_s) +
                       u" partition: "_s + QString::number(runtimeOf(*state) != nullptr) +
                       u" started: "_s + QString::number(state->sessionStarted())));
        MessageOutboxRuntime &runtime = *runtimeOf(*state);
        QVERIFY(test::awaitTask(runtime.store()->isLatest(runtime.partition())));
        QCOMPARE(std::int64_t(test::awaitTask(runtime.store()->list(runtime.partition())).size()),
                 kept);
        state->dispose();
        test::drainEvents();
    }
};

int main(int argc, char *argv[]) {
    if (argc == 3 && QByteArray(argv[1]) == "--child") {
        QGuiApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]));
    }
    QGuiApplication app(argc, argv);
    TestKillConsistency test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_kill_consistency.moc"
