/*
 * Puts a durable message outbox together over a SQLite cache in a temporary folder and a fake HTTP
 * backend. The constructor prepares the account, the chats, the API and the outbox partition, but
 * nothing runs until a test calls start. The destructor stops the runtime before the parts it uses
 * go away. Tests can look at the queue directly through the SQL helpers.
 */
#pragma once

#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_messages_backend.h"
#include "features/cache/cache_database.h"
#include "features/messages/data/message_outbox_runtime.h"
#include "features/messages/data/message_outbox_start.h"
#include "features/messages/data/messages_api.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "support/await_task.h"

#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace velmorix::test {

// A message runtime over a real cache file and the messages fake on
// loopback: one user, member of chats "c1" and "c2".
struct MessageOutboxRig {
    static inline const QString email = QStringLiteral("ann@velmorix.local");

    // Declared first and so destroyed last, after the database whose file lies in it.
    QTemporaryDir dir;
    FakeBackend backend;
    FakeAuthBackend auth{backend};
    StaticMembership members;
    std::unique_ptr<FakeMessagesBackend> messages;
    std::unique_ptr<WorkspaceScopedClient> client;
    std::unique_ptr<MessagesApi> api;
    std::shared_ptr<CacheDatabase> database;
    std::shared_ptr<DurableOutboxStore> store;
    OutboxPartition partition;
    std::optional<QString> token;
    QString userId;
    int sessionFailures = 0;
    std::shared_ptr<MessageOutboxRuntime> runtime;

    MessageOutboxRig() {
        // The account comes first, as its id is needed for the chat members and the partition.
        userId = auth.addDemoAccount(email, QStringLiteral("pw"));
        token = auth.issueSession(email);
        members.setChat(QStringLiteral("c1"), {userId});
        members.setChat(QStringLiteral("c2"), {userId});
        messages = std::make_unique<FakeMessagesBackend>(backend, auth, members);
        client = std::make_unique<WorkspaceScopedClient>(
            backend.baseUrl(), [] { return std::optional<QString>(QStringLiteral("ws-demo")); });
        api =
            std::make_unique<MessagesApi>(backend.baseUrl(), client.get(), std::chrono::seconds(5));
        const QString path = dir.path();
        database = awaitTask(CacheDatabase::open(locatorIn([path] { return path; })));
        if (!database)
            throw std::runtime_error("cache database did not open");
        store = std::make_shared<DurableOutboxStore>(database);
        partition =
            awaitTask(store->resume(QStringLiteral("subject"), userId, QStringLiteral("ws-demo")));
    }
    ~MessageOutboxRig() {
        // Waits for the runtime to finish, because it holds a plain pointer to the API and
        // callbacks that capture this rig.
        if (runtime && !runtime->isDisposed())
            awaitTask(runtime->dispose());
        runtime.reset();
    }

    // Short intervals, so that retries happen within a test's waiting time.
    static MessageOutboxRuntime::Options quickOptions() {
        MessageOutboxRuntime::Options options;
        options.wakeInterval = std::chrono::milliseconds(50);
        options.scheduler.timings.backoffBase = std::chrono::milliseconds(20);
        options.scheduler.timings.backoffCeiling = std::chrono::milliseconds(100);
        return options;
    }

    // The token is read through a callback, so a test can change or clear it after the start.
    // Assigning a new runtime does not dispose the previous one; dispose that first when
    // restarting.
    MessageOutboxRuntime &start(MessageOutboxRuntime::Options options = quickOptions(),
                                DurableAttachmentExecutor *attachments = nullptr) {
        runtime = startMessageOutbox(
            store, partition, api.get(), [this] { return token; }, attachments, nullptr,
            QStringLiteral("app-outbox-worker-0"), [this] { ++sessionFailures; },
            std::move(options));
        return *runtime;
    }

    SqliteDatabase &db() { return database->connection(); }
    // Reads the first column of the first row, so the query must return a row. A value that is not
    // an integer, such as null, gives -1.
    std::int64_t scalar(const QString &sql, const std::vector<SqlValue> &values = {}) {
        return db().query(sql, values).at(0).at(0).integer().value_or(-1);
    }
    // The operation must exist, as the first row is read without a check.
    QString stateOf(const QString &operationId) {
        return db()
            .query(QStringLiteral(
                       "select state from durable_outbox_operations where operation_id = ?1"),
                   {operationId})
            .at(0)
            .at(0)
            .text()
            .value_or(QString());
    }
};

} // namespace velmorix::test
