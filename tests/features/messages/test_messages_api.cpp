/*
 * Drives MessagesApi against a fake HTTP backend and checks both directions: the exact request
 * each call puts on the wire, and the value or exception each answer turns into. The two large
 * tests are data-driven: a _data slot stores a call as an Operation beside its expectations, and
 * the matching test slot runs it on the current m_api. Answers are registered through
 * answerEverything() before a call is made, since the backend has no routes of its own after
 * init(). Backend, client and api are rebuilt around each row, so request counts start from zero.
 * Server answers are matched exactly, including the Russian user-facing texts, so a wording change
 * in the api has to be repeated here.
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/messages/data/messages_api.h"
#include "support/await_task.h"

#include <QTest>

#include <functional>
#include <typeindex>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::FakeResponse;

namespace {

// Sent as the access token in the calls below; bytesOnTheWire() expects it back as "authorization:
// Bearer tok", so the two must change together.
const QString t = u"tok"_s;

// The id m1 and sequence 3 reappear in the strings decodesAnswers() expects, such as
// "PinnedMessage(m1, seq 3)" and "Message(m1, seq: 3, ...)".
const Json storedMessage = {
    {"id", "m1"},       {"chatId", "c1"},
    {"senderId", "u1"}, {"createdAt", "2025-01-01T00:00:00Z"},
    {"sequence", 3},    {"content", {{"type", "text"}, {"data", {{"text", "hi"}}}}}};

// One answer that every operation can read.
Json universalAnswer() {
    // Each operation picks out the keys it needs and has to tolerate the rest. This lets one body
    // serve all rows of bytesOnTheWire(), where a missing key would make the call throw before its
    // request is compared.
    return Json{{"message", storedMessage},
                {"messages", Json::array({storedMessage})},
                {"events", Json::array()},
                {"nextCursor", "n"},
                {"pin", {{"messageId", "m1"}, {"chatId", "c1"}, {"sequence", 3}}},
                {"reaction", {{"counts", {{"👍", 1}}}, {"currentUserReaction", "👍"}}},
                {"deliveryState", {{"lastDeliveredSequence", 41}}},
                {"readState", {{"chatId", "c1"}, {"lastReadSequence", 3}}},
                {"receiptSummary", {{"messageId", "m1"}, {"recipients", Json::object()}}},
                {"items", Json::array()},
                {"results", Json::array()},
                {"preview", {{"url", "https://www.a.io/x"}}}};
}

// A flattened copy of a caught exception, so that its fields can be compared after the catch block
// has ended. A default-constructed value means that nothing was thrown.
struct Failure {
    // std::type_index has no default constructor, so it needs a starting value. void can't be the
    // type of an exception, so a call that unexpectedly succeeds fails the type comparison.
    std::type_index type = typeid(void);
    QString message;
    std::optional<QString> detail;
    std::optional<QString> code;
    bool retryable = false;
    std::optional<int> statusCode;
};

// Runs the task to its end and reports how it failed. Only MessagesApiException and classes
// derived from it are turned into a Failure; another exception passes through and fails the test.
template<typename T> Failure failureOf(QCoro::Task<T> task) {
    try {
        test::awaitTask(std::move(task));
    } catch (const MessagesApiException &e) {
        // The exception is caught by reference, so typeid(e) yields the derived class that was
        // really thrown. The type column of failures() depends on this: catching by value would
        // slice each one down to the base.
        return Failure{typeid(e), e.message(), e.detail(), e.code(), e.retryable(), e.statusCode()};
    }
    return {};
}

using Operation = std::function<QCoro::Task<void>(MessagesApi &)>;

// Discards the result, so that calls with different return types all fit the single Operation
// signature. The task is taken by value and therefore lives in the coroutine frame until the await
// is over; a reference could dangle after the first suspension.
template<typename T> QCoro::Task<void> drop(QCoro::Task<T> task) {
    co_await std::move(task);
}

} // namespace

// Lets QTest keep these types in data columns and hand them back through QFETCH. The macro
// specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(std::type_index)

class TestMessagesApi : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    // MessagesApi receives a bare pointer to this client, so the client must outlive m_api.
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<MessagesApi> m_api;

    // Registers the same response for five methods on chat paths of one to five segments after
    // /v1/chats, plus the two routes outside that prefix. The deepest path used here,
    // c1/messages/m1/pin, has four segments. A test thus still reaches an answer when a request
    // goes to the wrong chat path, and the mismatch shows up in the comparison of method and path.
    void answerEverything(const FakeResponse &response) {
        QString path = u"/v1/chats"_s;
        for (int depth = 0; depth < 5; ++depth) {
            // The path grows by one placeholder on each pass: /v1/chats/{s0}, then
            // /v1/chats/{s0}/{s1}, up to {s4}. The depth in the name keeps the placeholders of one
            // path distinct.
            path += u"/{s%1}"_s.arg(depth);
            for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
                m_backend->route(method, path, response);
        }
        // Search without a chat and link previews don't live under /v1/chats, so the loop above
        // doesn't cover them.
        m_backend->route("GET", u"/v1/messages/search"_s, response);
        m_backend->route("POST", u"/v1/link-previews"_s, response);
    }

    // Lets exceptions escape, so a call that can't decode its answer fails the running row.
    void runOperation(const Operation &operation) { test::awaitTask(operation(*m_api)); }

private Q_SLOTS:
    // QTest calls this before each test function and each data row. The fresh backend is what
    // allows tests to expect exactly one recorded request.
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        // The callback supplies the workspace id that bytesOnTheWire() looks for in
        // X-Workspace-Id.
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws1"_s); });
        // The one-second limit keeps timeOutAndDotSegments() short and appears in its expected
        // text, "request timed out after 1s".
        m_api = std::make_unique<MessagesApi>(m_backend->baseUrl(), m_client.get(),
                                              std::chrono::seconds(1));
    }
    // Tears down in the reverse order of init(): the api goes before the client it points to, and
    // the backend goes last.
    void cleanup() {
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    // QTest builds the rows before init() has run, when m_api doesn't exist yet. Operations
    // therefore take the api as a parameter and must not capture it. Query and body are compared
    // as whole strings, so the order of parameters and JSON keys is part of each expectation.
    void bytesOnTheWire_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("body"); // empty: no body and no Content-Type

        // The streaming order must match the order of the addColumn() calls, because QTest checks
        // the types of the cells only at run time.
        const auto row = [](const char *name, Operation operation, QByteArray method, QString path,
                            QString query, QByteArray body) {
            QTest::newRow(name) << operation << method << path << query << body;
        };
        row("history, defaults", [](MessagesApi &a) { return drop(a.history(u"c1"_s, t)); }, "GET",
            u"/v1/chats/c1/messages"_s, u"limit=50"_s, {});
        // Optional parameters follow the limit, and the space in "o 1" must travel as %20, not as
        // a plus sign.
        row("history, cursor and around",
            [](MessagesApi &a) { return drop(a.history(u"c1"_s, t, u"o 1"_s, u"m1"_s, 1)); }, "GET",
            u"/v1/chats/c1/messages"_s, u"limit=1&cursor=o%201&around=m1"_s, {});
        // The slashes, question mark and hash inside the id are escaped, so it can't add path
        // levels or start a query. Its dots may stay as they are because they don't form a whole
        // segment; timeOutAndDotSegments() covers an id that is just "..".
        row("hostile id stays one segment",
            [](MessagesApi &a) { return drop(a.history(u"a/../b?x#y"_s, t)); }, "GET",
            u"/v1/chats/a%2F..%2Fb%3Fx%23y/messages"_s, u"limit=50"_s, {});
        // A bare plus in a query is commonly decoded as a space, which would corrupt the cursor,
        // so "a+b" must go out as a%2Bb. Here the cursor comes before the limit, unlike in
        // history.
        row("sync", [](MessagesApi &a) { return drop(a.sync(u"c1"_s, u"a+b"_s, t)); }, "GET",
            u"/v1/chats/c1/sync"_s, u"cursor=a%2Bb&limit=200"_s, {});
        // Arguments passed as nullopt leave no key behind, not even a null. The Canonical calls
        // send their id as messageId, the older forms as clientId.
        row(
            "text, bare",
            [](MessagesApi &a) {
                return drop(
                    a.sendTextCanonical(u"c1"_s, u"id"_s, u"hi"_s, std::nullopt, std::nullopt, t));
            },
            "POST", u"/v1/chats/c1/messages"_s, {},
            R"({"messageId":"id","content":{"type":"text","version":1,"data":{"text":"hi"}}})");
        // The annotations belong inside data next to the text, while the reply id sits at the top
        // level, between the client id and the content.
        row(
            "text, older form with reply and annotations",
            [](MessagesApi &a) {
                return drop(a.sendText(u"c1"_s, u"k"_s, u"hi"_s, Json{{"version", 1}}, u"r"_s, t));
            },
            "POST", u"/v1/chats/c1/messages"_s, {},
            R"({"clientId":"k","replyToMessageId":"r","content":{"type":"text","version":1,)"
            R"("data":{"text":"hi","annotations":{"version":1}}}})");
        row(
            "gif",
            [](MessagesApi &a) {
                return drop(a.sendGifCanonical(u"c1"_s, u"id"_s, u"p"_s, u"as"_s, std::nullopt, t));
            },
            "POST", u"/v1/chats/c1/messages"_s, {},
            R"({"messageId":"id","content":{"type":"gif","version":1,"data":{"provider":"p","assetId":"as"}}})");
        row(
            "snippet",
            [](MessagesApi &a) {
                return drop(a.sendSnippetCanonical(u"c1"_s, u"id"_s, {u"T"_s, u"cpp"_s, u"x"_s},
                                                   std::nullopt, t));
            },
            "POST", u"/v1/chats/c1/messages"_s, {},
            R"({"messageId":"id","content":{"type":"snippet","version":1,)"
            R"("data":{"title":"T","language":"cpp","source":"x"}}})");
        // A caption of only spaces counts as no caption, and the annotations passed with it are
        // dropped too: the single "version" in the expected body is that of the content.
        row(
            "attachment, blank caption",
            [](MessagesApi &a) {
                return drop(a.sendAttachmentCanonical(u"c1"_s, u"id"_s, u"a1"_s, u"image"_s,
                                                      std::nullopt, u"  "_s, Json{{"version", 1}},
                                                      std::nullopt, t));
            },
            "POST", u"/v1/chats/c1/messages"_s, {},
            R"({"messageId":"id","content":{"type":"image","version":1,"data":{"attachmentId":"a1"}}})");
        // The caption is trimmed, so " c " becomes "c". With a group and a caption the content
        // goes out as version 2, whereas the row above stays at version 1.
        row(
            "attachment, caption and group",
            [](MessagesApi &a) {
                return drop(a.sendAttachment(u"c1"_s, u"k"_s, u"a1"_s, u"file"_s, u"g"_s, u" c "_s,
                                             std::nullopt, std::nullopt, t));
            },
            "POST", u"/v1/chats/c1/messages"_s, {},
            R"({"clientId":"k","content":{"type":"file","version":2,)"
            R"("data":{"attachmentId":"a1","groupId":"g","caption":{"text":"c"}}}})");
        // The path names chat c2, and the body identifies the source by message id alone. The enum
        // value travels as its lower-case name.
        row(
            "forward",
            [](MessagesApi &a) {
                return drop(
                    a.forwardCanonical(u"c2"_s, u"id"_s, u"s"_s, ForwardMode::anonymous, t));
            },
            "POST", u"/v1/chats/c2/messages/forward"_s, {},
            R"({"messageId":"id","sourceMessageId":"s","mode":"anonymous"})");
        row(
            "forward, older form",
            [](MessagesApi &a) {
                return drop(a.forward(u"c2"_s, u"k"_s, u"s"_s, ForwardMode::copy, t));
            },
            "POST", u"/v1/chats/c2/messages/forward"_s, {},
            R"({"clientId":"k","sourceMessageId":"s","mode":"copy"})");
        // The expected revision is sent as a JSON number, and the new text is wrapped in the same
        // content envelope as a sent message.
        row(
            "edit",
            [](MessagesApi &a) {
                return drop(a.edit(u"c1"_s, u"m1"_s, u"e"_s, 2, u"new"_s, std::nullopt, t));
            },
            "PATCH", u"/v1/chats/c1/messages/m1"_s, {},
            R"({"editId":"e","expectedRevision":2,"content":{"type":"text","version":1,"data":{"text":"new"}}})");
        row("delete", [](MessagesApi &a) { return drop(a.deleteMessage(u"c1"_s, u"m1"_s, t)); },
            "DELETE", u"/v1/chats/c1/messages/m1"_s, {}, {});
        row(
            "pin", [](MessagesApi &a) { return drop(a.pin(u"c1"_s, u"k"_s, u"m1"_s, t)); }, "PUT",
            u"/v1/chats/c1/messages/m1/pin"_s, {}, R"({"commandId":"k"})");
        // A DELETE that carries a body, so it must also carry a Content-Type, unlike the plain
        // message delete above. unpin() already returns Task<void> and needs no drop().
        row(
            "unpin", [](MessagesApi &a) { return a.unpin(u"c1"_s, u"k"_s, u"m1"_s, t); }, "DELETE",
            u"/v1/chats/c1/messages/m1/pin"_s, {}, R"({"commandId":"k"})");
        row(
            "set reaction",
            [](MessagesApi &a) { return drop(a.setReaction(u"c1"_s, u"m1"_s, u"👍"_s, t)); }, "PUT",
            u"/v1/chats/c1/messages/m1/reaction"_s, {}, R"({"emoji":"👍"})");
        row("clear reaction",
            [](MessagesApi &a) { return drop(a.clearReaction(u"c1"_s, u"m1"_s, t)); }, "DELETE",
            u"/v1/chats/c1/messages/m1/reaction"_s, {}, {});
        row(
            "delivered", [](MessagesApi &a) { return drop(a.markDelivered(u"c1"_s, 41, t)); },
            "POST", u"/v1/chats/c1/delivered"_s, {}, R"({"sequence":41})");
        row(
            "read", [](MessagesApi &a) { return drop(a.markRead(u"c1"_s, 3, t)); }, "POST",
            u"/v1/chats/c1/read"_s, {}, R"({"sequence":3})");
        row("receipts", [](MessagesApi &a) { return drop(a.receiptSummary(u"c1"_s, u"m1"_s, t)); },
            "GET", u"/v1/chats/c1/messages/m1/receipts"_s, {}, {});
        row("pinned", [](MessagesApi &a) { return drop(a.pinnedMessages(u"c1"_s, u"p"_s, t)); },
            "GET", u"/v1/chats/c1/pinned-messages"_s, u"limit=50&cursor=p"_s, {});
        row("search in a chat", [](MessagesApi &a) { return drop(a.search(u"c1"_s, u"a&b"_s, t)); },
            "GET", u"/v1/chats/c1/messages/search"_s, u"q=a%26b&limit=30"_s, {});
        // Without a chat id the search moves to the route outside /v1/chats. The cursor comes
        // last, after the default limit of 30.
        row("search everywhere",
            [](MessagesApi &a) { return drop(a.search(std::nullopt, u"x"_s, t, u"n"_s)); }, "GET",
            u"/v1/messages/search"_s, u"q=x&limit=30&cursor=n"_s, {});
        row(
            "link preview",
            [](MessagesApi &a) { return drop(a.previewLink(t, u"https://a.io"_s)); }, "POST",
            u"/v1/link-previews"_s, {}, "{\"url\":\"https://a.io\"}");
    }
    // Sends one operation, then compares the recorded request piece by piece. The 200 answer has
    // to decode as well, because runOperation() lets a decoding error through.
    void bytesOnTheWire() {
        QFETCH(Operation, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QByteArray, body);
        answerEverything(FakeResponse::json(200, universalAnswer()));
        runOperation(operation);
        // Exactly one request also means no silent retry, and it makes the front() below valid.
        QCOMPARE(m_backend->requests().size(), 1);
        const test::RecordedRequest &request = m_backend->requests().front();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, path);
        // The fully encoded form keeps escapes such as %2B and %26 visible; a decoded form could
        // hide a missing escape.
        QCOMPARE(request.query.toString(QUrl::FullyEncoded), query);
        QCOMPARE(request.body, body);

        // Collects only the headers this test has an opinion on, as the HTTP stack adds others of
        // its own. Names are lower-cased because header names are case-insensitive. The list keeps
        // wire order and repeats, so a swapped or doubled header fails the comparison.
        QList<QByteArray> ours;
        for (const auto &[name, value] : request.headers) {
            const QByteArray lower = name.toLower();
            if (lower == "x-velmorix-client-contract" || lower == "authorization" ||
                lower == "content-type" || lower == "accept")
                ours << lower + ": " + value;
        }
        QList<QByteArray> expected{"x-velmorix-client-contract: 1", "authorization: Bearer tok"};
        // Content-Type is expected only along with a body, and between the authorization and
        // accept headers. A request without a body that still sends one fails here.
        if (!body.isEmpty())
            expected << "content-type: application/json; charset=utf-8";
        expected << "accept: application/json";
        QCOMPARE(ours, expected);
        // Checked apart from the ordered list above, so its position among the headers doesn't
        // matter.
        QCOMPARE(request.header("X-Workspace-Id"), QByteArray("ws1"));
    }

    // Checks that values come from the right part of the answer. The 41 for delivered and the 3
    // for read differ, so mixing up deliveryState and readState would show.
    void decodesAnswers() {
        answerEverything(FakeResponse::json(200, universalAnswer()));
        const Message sent = test::awaitTask(
            m_api->sendTextCanonical(u"c1"_s, u"m1"_s, u"hi"_s, std::nullopt, std::nullopt, t));
        QCOMPARE(sent.toString(), u"Message(m1, seq: 3, MessageDelivery.stored)"_s);
        QCOMPARE(test::awaitTask(m_api->markDelivered(u"c1"_s, 41, t)), 41);
        QCOMPARE(test::awaitTask(m_api->markRead(u"c1"_s, 3, t)).lastReadSequence, 3);
        QCOMPARE(test::awaitTask(m_api->pin(u"c1"_s, u"k"_s, u"m1"_s, t))->toString(),
                 u"PinnedMessage(m1, seq 3)"_s);
        QCOMPARE(
            test::awaitTask(m_api->setReaction(u"c1"_s, u"m1"_s, u"👍"_s, t)).currentUserReaction,
            u"👍"_s);
        QVERIFY(test::awaitTask(m_api->receiptSummary(u"c1"_s, u"m1"_s, t)).isAggregate());
        QCOMPARE(test::awaitTask(m_api->previewLink(t, u"https://a.io"_s))->sourceLabel(),
                 u"a.io"_s);
    }

    // Each row pairs an operation and a raw answer with the exception it must become. An empty
    // detail or code stands for an absent one, as failures() treats both alike. Many rows come in
    // pairs that differ only in status or operation, to show that an error code means something
    // special only in its own context.
    void failures_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::type_index>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("statusCode"); // -1: none

        const Operation history = [](MessagesApi &a) { return drop(a.history(u"c1"_s, t)); };
        // Replies to message "r", so that the reply_not_found rows describe an answer this request
        // could really get.
        const Operation sendText = [](MessagesApi &a) {
            return drop(a.sendText(u"c1"_s, u"k"_s, u"x"_s, std::nullopt, u"r"_s, t));
        };
        const Operation snippet = [](MessagesApi &a) {
            return drop(a.sendSnippetCanonical(u"c1"_s, u"id"_s, {u"T"_s, u"c"_s, u"x"_s},
                                               std::nullopt, t));
        };
        const Operation attachment = [](MessagesApi &a) {
            return drop(a.sendAttachmentCanonical(u"c1"_s, u"id"_s, u"a"_s, u"file"_s, std::nullopt,
                                                  std::nullopt, std::nullopt, std::nullopt, t));
        };
        const Operation forward = [](MessagesApi &a) {
            return drop(a.forward(u"c1"_s, u"k"_s, u"s"_s, ForwardMode::copy, t));
        };
        const Operation edit = [](MessagesApi &a) {
            return drop(a.edit(u"c1"_s, u"m"_s, u"e"_s, 1, u"x"_s, std::nullopt, t));
        };
        const Operation remove = [](MessagesApi &a) {
            return drop(a.deleteMessage(u"c1"_s, u"m"_s, t));
        };
        const Operation unpin = [](MessagesApi &a) { return a.unpin(u"c1"_s, u"k"_s, u"m"_s, t); };
        const Operation react = [](MessagesApi &a) {
            return drop(a.clearReaction(u"c1"_s, u"m"_s, t));
        };
        const Operation read = [](MessagesApi &a) { return drop(a.markRead(u"c1"_s, 9, t)); };
        const Operation delivered = [](MessagesApi &a) {
            return drop(a.markDelivered(u"c1"_s, 9, t));
        };
        const Operation receipts = [](MessagesApi &a) {
            return drop(a.receiptSummary(u"c1"_s, u"m"_s, t));
        };
        const Operation search = [](MessagesApi &a) { return drop(a.search(u"c1"_s, u"q"_s, t)); };
        const Operation sync = [](MessagesApi &a) { return drop(a.sync(u"c1"_s, u"x"_s, t)); };

        // Builds an error body. The extra part is spliced in right after the quoted code, so it
        // must begin with a comma: "sequence_ahead" with ,"availableSequence":120 gives
        // {"error":{"code":"sequence_ahead","availableSequence":120}}.
        const auto error = [](const char *code, QByteArray extra = {}) {
            return QByteArray(R"({"error":{"code":")") + code + "\"" + extra + "}}";
        };
        const auto row = [](const char *name, Operation op, int status, QByteArray body,
                            std::type_index type, QString message, QString detail, QString code,
                            int statusCode) {
            QTest::newRow(name) << op << status << body << type << message << detail << code
                                << statusCode;
        };
        // The base class itself. Types are compared for equality, so a row marked plain fails if a
        // more specific subclass is thrown.
        const std::type_index plain = typeid(MessagesApiException);
        // History needs a body, so even a 2xx status is a failure when it is 204. Compare
        // unpinCompletesOnAnySuccess(), where 204 is enough.
        row("204 is a status failure", history, 204, {}, plain, u"Не удалось загрузить сообщения"_s,
            u"HTTP 204: <empty>"_s, {}, 204);
        // The expected detail ends in ": ", which makes failures() compare only the beginning;
        // what follows isn't pinned down here.
        row("empty 200", history, 200, {}, plain, u"Не удалось загрузить сообщения"_s,
            u"malformed response: "_s, {}, -1);
        row("array 200", history, 200, "[]", plain, u"Не удалось загрузить сообщения"_s,
            u"malformed response: response is not an object"_s, {}, -1);
        row("HTML 502", history, 502, "<html><b>Bad gateway</b></html>", plain,
            u"Не удалось загрузить сообщения"_s, u"HTTP 502: <html><b>Bad gateway</b></html>"_s, {},
            502);
        // A code that arrives as a number is kept as its text, "17", rather than dropped.
        row("500 with a numeric code", history, 500, R"({"error":{"code":17}})", plain,
            u"Не удалось загрузить сообщения"_s, u"HTTP 500: {\"error\":{\"code\":17}}"_s, u"17"_s,
            500);
        // One character over the limit: of the 301 sent, 300 are kept and an ellipsis marks the
        // cut.
        row("long body is cut", history, 500, QByteArray(301, 'x'), plain,
            u"Не удалось загрузить сообщения"_s, u"HTTP 500: "_s + QString(300, u'x') + u"…"_s, {},
            500);
        // A 401 means an expired session whatever code the body holds, so "anything" shows up in
        // neither the detail nor the code.
        row("401", history, 401, error("anything"), typeid(MessagesSessionInvalidException),
            u"Сессия истекла"_s, u"invalid_session (HTTP 401)"_s, {}, -1);
        // An empty id counts as missing, and one such message fails the whole page.
        row("incomplete page", history, 200, R"({"messages":[{"id":"","chatId":"c"}]})", plain,
            u"Сервер вернул неполный ответ"_s, u"message without an id or chatId"_s, {}, -1);
        // For sync, a 400 gets its own exception type, and the body is passed on as the detail
        // even though it isn't JSON.
        row("sync 400", sync, 400, "gone", typeid(MessagesRecoveryImpossibleException),
            u"Не удалось догнать пропущенное"_s, u"gone"_s, {}, -1);
        row("sync 401", sync, 401, {}, typeid(MessagesSessionInvalidException), u"Сессия истекла"_s,
            u"invalid_session (HTTP 401)"_s, {}, -1);
        row("reply gone", sendText, 404, error("reply_not_found"),
            typeid(MessagesReplyGoneException), u"Сообщение, на которое вы отвечаете, недоступно"_s,
            u"reply_not_found"_s, u"not_found"_s, -1);
        // The same code as in the row above but with status 409: the special reply exception needs
        // the 404 too, otherwise the failure stays generic and keeps its status.
        row("reply code on 409", sendText, 409, error("reply_not_found"), plain,
            u"Сообщение не отправлено"_s,
            u"HTTP 409: "_s + QString::fromUtf8(error("reply_not_found")), u"reply_not_found"_s,
            409);
        // Accepted but unreadable: the server may hold the message, so the
        // send is worth repeating with the same id.
        row("text send without a message", sendText, 201, "{}", plain,
            u"Сервер вернул неполный ответ"_s, u"send response without a message"_s,
            u"unreadable_answer"_s, 201);
        // Only the message is specific here; the type stays the base class and the status code is
        // kept.
        row("snippet too large on 400", snippet, 400, error("snippet_source_too_large"), plain,
            u"Код слишком большой — не больше 64 КБ"_s, {}, u"snippet_source_too_large"_s, 400);
        row("attachment gone", attachment, 404, error("attachment_not_found"),
            typeid(MessagesAttachmentGoneException), u"Файл больше недоступен"_s, u"HTTP 404"_s,
            u"attachment_not_found"_s, -1);
        // An error object is honoured even under status 200. The detail still reads HTTP 409, so
        // it names a fixed status for this failure and not the one received.
        row("forward refused on 200", forward, 200, error("message_not_forwardable"),
            typeid(MessagesNotForwardableException), u"Это сообщение нельзя переслать"_s,
            u"HTTP 409"_s, u"message_not_forwardable"_s, -1);
        row("forward mode", forward, 403, error("forward_mode_not_allowed"),
            typeid(MessagesForwardModeRefusedException), u"Так переслать нельзя"_s, u"HTTP 403"_s,
            u"forward_mode_not_allowed"_s, -1);
        // Detail and code are normalised: the server's 410 with message_deleted surfaces as HTTP
        // 404 with message_not_found.
        row("edit of a deleted message", edit, 410, error("message_deleted"),
            typeid(MessagesGoneException), u"Сообщение не найдено"_s, u"HTTP 404"_s,
            u"message_not_found"_s, -1);
        row("edit window", edit, 409, error("message_edit_window_expired"),
            typeid(MessagesEditWindowExpiredException),
            u"Прошло слишком много времени, сообщение уже не изменить"_s, u"HTTP 409"_s,
            u"message_edit_window_expired"_s, -1);
        // Normalised as well: 403 with message_edit_forbidden is reported as HTTP 409 with
        // message_not_editable.
        row("edit forbidden", edit, 403, error("message_edit_forbidden"),
            typeid(MessagesEditRefusedException), u"Это сообщение нельзя изменить"_s, u"HTTP 409"_s,
            u"message_not_editable"_s, -1);
        // message_deleted has a special meaning for an edit but not for a delete, where the raw
        // body goes into the detail.
        row("delete of a deleted message is plain", remove, 409, error("message_deleted"), plain,
            u"Сообщение не удалено"_s,
            u"HTTP 409: "_s + QString::fromUtf8(error("message_deleted")), u"message_deleted"_s,
            409);
        row("delete forbidden", remove, 403, error("message_delete_forbidden"),
            typeid(MessagesDeleteForbiddenException), u"Это сообщение нельзя удалить"_s,
            u"HTTP 403"_s, u"message_delete_forbidden"_s, -1);
        row("unpin refused", unpin, 409, error("conflict"), plain,
            u"Не удалось открепить сообщение"_s,
            u"HTTP 409: "_s + QString::fromUtf8(error("conflict")), u"conflict"_s, 409);
        row("unpin without a session", unpin, 401, {}, typeid(MessagesSessionInvalidException),
            u"Сессия истекла"_s, u"invalid_session (HTTP 401)"_s, {}, -1);
        // The detail names both statuses, 409/422, although this answer was a 422.
        row("reaction refused", react, 422, error("invalid_reaction"),
            typeid(MessagesReactionRefusedException),
            u"На это сообщение нельзя поставить реакцию"_s, u"HTTP 409/422"_s,
            u"message_not_reactable"_s, -1);
        row("reaction answer without a reaction", react, 200, "{}", plain,
            u"Сервер вернул неполный ответ"_s, u"reaction response without a reaction"_s, {}, -1);
        // The available sequence is read from the error body and ends up in the detail; the code
        // and status fields stay empty.
        row("read ahead", read, 409, error("sequence_ahead", R"(,"availableSequence":120)"),
            typeid(MessagesReadAheadException), u"Отметка о прочтении опережает историю"_s,
            u"sequence_ahead (available: 120)"_s, {}, -1);
        // The same answer with the number as a string. It isn't converted, so the failure falls
        // back to the generic kind with the body in its detail.
        row("read ahead as text", read, 409,
            error("sequence_ahead", R"(,"availableSequence":"120")"), plain,
            u"Не удалось отметить прочитанным"_s,
            u"HTTP 409: "_s +
                QString::fromUtf8(error("sequence_ahead", R"(,"availableSequence":"120")")),
            u"sequence_ahead"_s, 409);
        // A 404 without an error code is taken as a server lacking the route. The next row adds
        // chat_not_found, and the same status becomes an ordinary failure.
        row("read route missing", delivered, 404, {}, typeid(MessagesReadUnsupportedException),
            u"Сервер не принимает отметки о прочтении"_s, u"route not found"_s, {}, -1);
        row("delivered chat gone", delivered, 404, error("chat_not_found"), plain,
            u"Не удалось отметить доставленным"_s,
            u"HTTP 404: "_s + QString::fromUtf8(error("chat_not_found")), u"chat_not_found"_s, 404);
        row("delivered without a state", delivered, 200, "{}", plain,
            u"Сервер вернул неполный ответ"_s,
            u"delivered response without a lastDeliveredSequence"_s, {}, -1);
        // The server's code moves into the detail, while the code field stays empty and the type
        // stays the base class.
        row("receipts forbidden", receipts, 403, error("receipt_summary_forbidden"), plain,
            u"Это можно посмотреть только у своих сообщений"_s, u"receipt_summary_forbidden"_s, {},
            -1);
        row("search cursor", search, 400, error("invalid_cursor"),
            typeid(MessagesSearchCursorException), u"Продолжение поиска устарело"_s, u"HTTP 400"_s,
            u"invalid_cursor"_s, -1);
        row("search too often", search, 429, error("rate_limited"),
            typeid(MessagesSearchTooOftenException),
            u"Слишком часто. Попробуйте через несколько секунд"_s, u"HTTP 429"_s, u"rate_limited"_s,
            -1);
        // An unreadable time fails the whole search instead of skipping the one result, and the
        // detail names the offending key.
        row("search with a bad date", search, 200,
            R"({"results":[{"messageId":"m","chatId":"c","createdAt":"never"}]})", plain,
            u"Сервер вернул неполный ответ"_s, u"unreadable time under createdAt"_s, {}, -1);
    }
    // Runs one row of failures_data(). The type is checked first, so a call that didn't throw
    // stops there and its empty fields aren't compared.
    void failures() {
        QFETCH(Operation, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(std::type_index, type);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(QString, code);
        QFETCH(int, statusCode);
        answerEverything(FakeResponse::raw(status, body));
        const Failure failure = failureOf(operation(*m_api));
        // QVERIFY2 is used in order to print the name of the type actually thrown when the check
        // fails.
        QVERIFY2(failure.type == type, failure.type.name());
        QCOMPARE(failure.message, message);
        // A detail ending in ": " is a prefix to match; the others must be equal in full.
        if (detail.endsWith(u": "))
            QVERIFY(failure.detail.value_or(QString()).startsWith(detail));
        else
            QCOMPARE(failure.detail.value_or(QString()), detail);
        QCOMPARE(failure.code.value_or(QString()), code);
        QCOMPARE(failure.statusCode.value_or(-1), statusCode);
        // Only the accepted but unreadable send may be marked retryable. All other rows, including
        // the 502 and the 429, must not be.
        QCOMPARE(failure.retryable, code == u"unreadable_answer");
    }

    // There is nothing to compare: the test passes if the await returns without throwing on a 204
    // with no body.
    void unpinCompletesOnAnySuccess() {
        answerEverything(FakeResponse::empty(204));
        test::awaitTask(m_api->unpin(u"c1"_s, u"k"_s, u"m"_s, t));
    }

    // A preview is optional, so each of these ends in an empty result instead of an exception: an
    // expired session, a body that isn't JSON, a preview with an ftp link, and a dropped
    // connection. Each turn registers the same routes again with the next response.
    void previewLinkNeverRaises() {
        for (const FakeResponse &response :
             {FakeResponse::empty(401), FakeResponse::raw(200, "<html>"),
              FakeResponse::json(200, Json{{"preview", {{"url", "ftp://a.io"}}}}),
              FakeResponse::dropConnection()}) {
            answerEverything(response);
            QVERIFY(!test::awaitTask(m_api->previewLink(t, u"https://a.io"_s)));
        }
    }

    void timeOutAndDotSegments() {
        // The backend accepts the request but stays silent, so the one-second limit from init()
        // has to end the call.
        answerEverything(FakeResponse::neverAnswer());
        const Failure timedOut = failureOf(m_api->history(u"c1"_s, t));
        QCOMPARE(timedOut.message, u"Нет соединения"_s);
        QVERIFY(timedOut.retryable);
        // The message field holds the connection text, so the action that failed is moved to the
        // front of the detail, before the reason.
        QCOMPARE(timedOut.detail, u"Не удалось загрузить сообщения: request timed out after 1s"_s);

        // Percent-encoding can't protect a lone "..", since dots are normally left unescaped and
        // URL handling resolves the segment to its parent. The call must fail before anything is
        // sent, with the usual delete message.
        const Failure dots = failureOf(m_api->deleteMessage(u"c1"_s, u".."_s, t));
        QCOMPARE(dots.message, u"Сообщение не удалено"_s);
        QCOMPARE(m_backend->requests().size(), 1); // only the history request went out
    }
};

// The guiless variant creates a QCoreApplication, which gives the awaited tasks an event loop
// without needing a display. The .moc include below is required because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestMessagesApi)
#include "test_messages_api.moc"
