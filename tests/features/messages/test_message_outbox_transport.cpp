// The executor of durable message operations against a scripted backend on
// loopback: which call each command makes, how each failure becomes an
// outbox result, and that a commit reaches listeners before the result.

#include "core/identity/uuid_v7.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/messages/data/message_outbox_payload.h"
#include "features/messages/data/message_outbox_transport.h"
#include "features/messages/data/messages_api.h"
#include "support/await_task.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::FakeResponse;

namespace {

// The answer is the same for every request, with the fixed id "m1". Commits are checked against
// that id, which shows that the message comes from the server's answer and not from the operation,
// whose resource id is "res-1".
const Json storedMessage = {
    {"id", "m1"},       {"chatId", "c1"},
    {"senderId", "u1"}, {"createdAt", "2025-01-01T00:00:00Z"},
    {"sequence", 3},    {"content", {{"type", "text"}, {"data", {{"text", "hi"}}}}}};

// An operation carries one of two identities: a legacy one for older rows or a resource id for
// current ones. The payload is encoded with the current keys in both cases, so a test that needs
// the older keys must replace it.
DurableOutboxOperation operationOf(const MessageOutboxPayload &payload, bool legacy = false) {
    DurableOutboxOperation op;
    op.operationId = u"op1"_s;
    op.kind = OutboxKind::message;
    op.chatId = u"c1"_s;
    op.enqueueOrdinal = 1;
    op.payload = payload.encode();
    if (legacy)
        op.legacyIdentity = u"legacy-client"_s;
    else
        op.resourceId = u"res-1"_s;
    return op;
}

} // namespace

// Qt Test calls init before and cleanup after every test row, so each row has its own backend and
// transport, and neither requests nor listeners carry over.
class TestMessageOutboxTransport : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<MessagesApi> m_api;
    // The transport reads this through a lambda on each use, so a test can remove or restore the
    // session after the transport is built.
    std::optional<QString> m_token = u"tok"_s;
    std::unique_ptr<MessageOutboxTransport> m_transport;

    // Both send paths get the same answer. Tests call this again after init, and the later answer
    // replaces the earlier one.
    void answerSends(const FakeResponse &response) {
        m_backend->route("POST", u"/v1/chats/{chat}/messages"_s, response);
        m_backend->route("POST", u"/v1/chats/{chat}/messages/forward"_s, response);
    }
    OutboxTransportResult run(const DurableOutboxOperation &op) {
        return test::awaitTask(m_transport->execute(op));
    }

private Q_SLOTS:
    // The order follows the dependencies: the client and the API need the backend's address, the
    // API takes a raw pointer to the client, and the transport takes one to the API.
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws1"_s); });
        m_api = std::make_unique<MessagesApi>(m_backend->baseUrl(), m_client.get(),
                                              std::chrono::seconds(2));
        m_token = u"tok"_s;
        m_transport =
            std::make_unique<MessageOutboxTransport>(m_api.get(), [this] { return m_token; });
        answerSends(FakeResponse::json(201, Json{{"message", storedMessage}}));
    }
    // Torn down in the reverse order, because the API and the transport hold raw pointers to
    // objects that must outlive them.
    void cleanup() {
        m_transport.reset();
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    // Two things vary by row: the path, which differs for forwards, and the body key that carries
    // the identity. That key is messageId with the resource id, or clientId when the row is an
    // older one.
    void eachCommandMakesItsCall_data() {
        QTest::addColumn<MessageOutboxPayload>("payload");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("identityKey");
        QTest::addColumn<QString>("identity");
        const auto text = MessageOutboxPayload::text(u"hi"_s, std::nullopt, u"r1"_s);
        const auto attachment = MessageOutboxPayload::attachment(u"a1"_s, u"image"_s);
        const auto forward = MessageOutboxPayload::forward(u"src"_s, ForwardMode::copy);
        const QString send = u"/v1/chats/c1/messages"_s;
        const QString forwarding = u"/v1/chats/c1/messages/forward"_s;
        QTest::newRow("text") << text << false << send << u"messageId"_s << u"res-1"_s;
        QTest::newRow("text, older row")
            << text << true << send << u"clientId"_s << u"legacy-client"_s;
        QTest::newRow("attachment") << attachment << false << send << u"messageId"_s << u"res-1"_s;
        QTest::newRow("attachment, older row")
            << attachment << true << send << u"clientId"_s << u"legacy-client"_s;
        QTest::newRow("forward") << forward << false << forwarding << u"messageId"_s << u"res-1"_s;
        // Older rows keep their own keys.
        QTest::newRow("forward, older row")
            << MessageOutboxPayload::decode(uR"({"forwardOf":"src","forwardMode":"copy"})"_s, true)
            << true << forwarding << u"clientId"_s << u"legacy-client"_s;
        // Snippets and GIFs have no older row here, since older rows never held them.
        QTest::newRow("snippet") << MessageOutboxPayload::snippet({u"T"_s, u"c"_s, u"x"_s}) << false
                                 << send << u"messageId"_s << u"res-1"_s;
        QTest::newRow("gif") << MessageOutboxPayload::gif(u"giphy"_s, u"g1"_s) << false << send
                             << u"messageId"_s << u"res-1"_s;
    }
    void eachCommandMakesItsCall() {
        QFETCH(MessageOutboxPayload, payload);
        QFETCH(bool, legacy);
        QFETCH(QString, path);
        QFETCH(QString, identityKey);
        QFETCH(QString, identity);
        // Set after the awaited call returns, so a commit that arrives late is seen by the check
        // inside the listener.
        bool resultReturned = false;
        std::vector<MessageOutboxCommit> commits;
        // QVERIFY inside the lambda returns from the lambda alone. The failure is still recorded,
        // and the missing commit then fails the count below as well.
        connect(m_transport.get(), &MessageOutboxTransport::commits, this,
                [&](const MessageOutboxCommit &commit) {
                    // Listeners run before the scheduler gets the result.
                    QVERIFY(!resultReturned);
                    commits.push_back(commit);
                });
        DurableOutboxOperation op = operationOf(payload, legacy);
        // operationOf wrote the payload with the current keys. An older forward is stored with
        // forwardOf and forwardMode, so the real stored text is put back before the run.
        if (legacy && payload.command() == MessageOutboxCommand::forward)
            op.payload = uR"({"forwardOf":"src","forwardMode":"copy"})"_s;
        const OutboxTransportResult result = run(op);
        resultReturned = true;
        // Prints the code and message of a failed result, which says more than a failed comparison
        // of commit counts would.
        if (const auto *failed = std::get_if<OutboxFailed>(&result))
            QFAIL(qPrintable(failed->code + u": "_s + failed->message));
        QCOMPARE(commits.size(), std::size_t(1));
        QCOMPARE(commits.front().operationId, u"op1"_s);
        QCOMPARE(commits.front().message.id, u"m1"_s);
        // Looking the request up by path checks the route as well: a forward sent to the plain
        // path would leave this list empty.
        const auto requests = m_backend->requestsTo("POST", path);
        QCOMPARE(requests.size(), 1);
        const Json body = requests.front().json();
        // For the current text row this reads messageId and expects "res-1"; for the older one it
        // reads clientId and expects "legacy-client".
        QCOMPARE(stringField(body, toStd(identityKey)), std::optional<QString>(identity));
        QCOMPARE(requests.front().header("Authorization"), std::optional<QByteArray>("Bearer tok"));
    }

    // The rows fix two rules. The code is the server's own where it gives one, or else "http_" and
    // the status, with a few codes replaced. Retrying is allowed for 401, 408, 429, the 5xx
    // answers and accepted sends whose answer is unreadable, while 400 and 404 are final.
    void failuresBecomeOutboxResults_data() {
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("retryable");
        // The server's "unauthorized" is replaced by the code that a missing token gives too, so
        // both are handled as one session problem. It can be retried because the message itself
        // was not refused.
        QTest::newRow("401") << FakeResponse::error(401, u"unauthorized"_s) << u"session_invalid"_s
                             << true;
        QTest::newRow("503 without a code") << FakeResponse::empty(503) << u"http_503"_s << true;
        QTest::newRow("503 with a code")
            << FakeResponse::error(503, u"maintenance"_s) << u"maintenance"_s << true;
        QTest::newRow("404 without a code") << FakeResponse::empty(404) << u"http_404"_s << false;
        QTest::newRow("400 with a code")
            << FakeResponse::error(400, u"invalid_request"_s) << u"invalid_request"_s << false;
        // 429 and 408 are the exceptions among the 4xx rows without a code: they concern the
        // moment and not the message, so a later try may succeed.
        QTest::newRow("429") << FakeResponse::empty(429) << u"http_429"_s << true;
        QTest::newRow("408") << FakeResponse::empty(408) << u"http_408"_s << true;
        QTest::newRow("500 with a code")
            << FakeResponse::error(500, u"boom"_s) << u"boom"_s << true;
        // The server's more precise code is reduced to "not_found", and the result is final
        // because sending again would not bring the replied-to message back.
        QTest::newRow("reply gone")
            << FakeResponse::error(404, u"reply_not_found"_s) << u"not_found"_s << false;
        // Accepted, but the answer cannot be read: the server may hold the
        // message, so it is sent again with the same id.
        QTest::newRow("200, body cut off")
            << FakeResponse::raw(200, R"({"message":{"id":"m1","chatId")") << u"unreadable_answer"_s
            << true;
        // This body is complete and valid JSON but holds no message, and it is treated just like a
        // body cut short.
        QTest::newRow("201 without the message")
            << FakeResponse::json(201, Json{{"ok", true}}) << u"unreadable_answer"_s << true;
    }
    // Each row replaces the good answer set in init, sends one text, and expects a failed result
    // and no commit.
    void failuresBecomeOutboxResults() {
        QFETCH(FakeResponse, answer);
        QFETCH(QString, code);
        QFETCH(bool, retryable);
        answerSends(answer);
        int commits = 0;
        connect(m_transport.get(), &MessageOutboxTransport::commits, this, [&] { ++commits; });
        const OutboxTransportResult result = run(operationOf(MessageOutboxPayload::text(u"hi"_s)));
        const auto *failed = std::get_if<OutboxFailed>(&result);
        QVERIFY(failed);
        QCOMPARE(failed->code, code);
        QCOMPARE(failed->retryable, retryable);
        // The wording is left free, but it must not be empty, even for answers that have no body.
        QVERIFY(!failed->message.isEmpty());
        QCOMPARE(failed->retryAfter, std::nullopt);
        QCOMPARE(commits, 0);
    }

    // The client cannot know whether the server took the message before the connection broke, so
    // the result must allow another try.
    void aLostConnectionIsRetryable() {
        answerSends(FakeResponse::dropConnection());
        const OutboxTransportResult result = run(operationOf(MessageOutboxPayload::text(u"hi"_s)));
        const auto *failed = std::get_if<OutboxFailed>(&result);
        QVERIFY(failed);
        QVERIFY(failed->retryable);
    }

    // Nothing is sent for these; each answer is final or waits for a session.
    void refusedBeforeAnyRequest() {
        m_token.reset();
        auto result = run(operationOf(MessageOutboxPayload::text(u"hi"_s)));
        auto *failed = std::get_if<OutboxFailed>(&result);
        QVERIFY(failed);
        QCOMPARE(failed->code, u"session_invalid"_s);
        QCOMPARE(failed->message, u"Session is unavailable"_s);
        // The stored message is good and just the session is missing, so it must stay available
        // for a later try.
        QVERIFY(failed->retryable);
        // Restored so that the cases below fail for their own reason and not for the missing
        // token.
        m_token = u"tok"_s;

        // Each copy starts as a valid operation and loses one thing: a readable payload, the chat,
        // or the resource id. A failure can then be traced to that one part.
        DurableOutboxOperation unreadable = operationOf(MessageOutboxPayload::text(u"hi"_s));
        unreadable.payload = u"{}"_s;
        DurableOutboxOperation noChat = operationOf(MessageOutboxPayload::text(u"hi"_s));
        noChat.chatId.reset();
        DurableOutboxOperation noResource = operationOf(MessageOutboxPayload::text(u"hi"_s));
        noResource.resourceId.reset();
        // An older row never holds a GIF: without a resource id it is damaged.
        DurableOutboxOperation legacyGif =
            operationOf(MessageOutboxPayload::gif(u"giphy"_s, u"g"_s), true);
        for (const auto &op : {unreadable, noChat, noResource, legacyGif}) {
            result = run(op);
            failed = std::get_if<OutboxFailed>(&result);
            QVERIFY(failed);
            QCOMPARE(failed->code, u"invalid_local_payload"_s);
            QCOMPARE(failed->message, u"The persisted message command is unreadable"_s);
            // A damaged row reads the same on every try, so the failure is final.
            QVERIFY(!failed->retryable);
        }

        // The payload is a valid text and the kind alone is wrong, which shows that the transport
        // goes by the kind of the operation and not by what its payload looks like.
        DurableOutboxOperation upload = operationOf(MessageOutboxPayload::text(u"hi"_s));
        upload.kind = OutboxKind::attachment;
        result = run(upload);
        failed = std::get_if<OutboxFailed>(&result);
        QVERIFY(failed);
        QCOMPARE(failed->code, u"unsupported_operation"_s);
        QVERIFY(!failed->retryable);
        // Zero requests over all the cases, so every refusal happened before the network was used.
        QCOMPARE(m_backend->requests().size(), 0);
    }

    // The router gets no upload executor. An upload then fails in a way that allows a retry, so it
    // waits for an executor to appear instead of being lost, while messages still go through to
    // the transport.
    void theRouterSendsUploadsElsewhere() {
        OutboxTransportRouter router(m_transport.get(), nullptr);
        DurableOutboxOperation upload = operationOf(MessageOutboxPayload::text(u"hi"_s));
        upload.kind = OutboxKind::attachment;
        const OutboxTransportResult result = test::awaitTask(router.execute(upload));
        const auto *failed = std::get_if<OutboxFailed>(&result);
        QVERIFY(failed);
        QCOMPARE(failed->code, u"attachment_executor_unavailable"_s);
        QCOMPARE(failed->message, u"Attachment delivery is not available yet"_s);
        QVERIFY(failed->retryable);
        const OutboxTransportResult sent =
            test::awaitTask(router.execute(operationOf(MessageOutboxPayload::text(u"hi"_s))));
        // The null executor affects uploads alone; this message takes the normal way through the
        // same router.
        QVERIFY(std::holds_alternative<OutboxSucceeded>(sent));
    }

    // Closing stops the signal and not the call: the request is still made and its success is
    // still returned, so the outcome can be recorded after listeners have been cut off.
    void aClosedTransportCommitsNothing() {
        int commits = 0;
        connect(m_transport.get(), &MessageOutboxTransport::commits, this, [&] { ++commits; });
        m_transport->close();
        QVERIFY(m_transport->isClosed());
        const OutboxTransportResult result = run(operationOf(MessageOutboxPayload::text(u"hi"_s)));
        QVERIFY(std::holds_alternative<OutboxSucceeded>(result));
        QCOMPARE(commits, 0);
    }
};

// A core application is enough for these tests, as the loopback requests need an event loop but no
// GUI.
QTEST_GUILESS_MAIN(TestMessageOutboxTransport)
#include "test_message_outbox_transport.moc"
