/*
 * Exercises ChatsApi against a fake HTTP backend in both directions: the request an operation
 * sends, and the value or ChatsApiException it makes of the answer. A test first installs a canned
 * answer with answerEverything(), then runs the coroutine to its end through awaitTask() or takes
 * its error through failure(), and last compares the result or the requests the backend recorded.
 * The backend, the workspace client and the API are shared fixture members, rebuilt before each
 * test function and each data row, so recorded requests and routes do not carry over.
 */
#include "core/errors.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/chats_scope.h"
#include "support/await_task.h"

#include <QTcpServer>
#include <QTest>

#include <functional>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::FakeResponse;

namespace {

// The id matters: a list item without one is rejected, as the "row without id" case in
// failures_data() shows.
const Json row = {{"id", "c1"}, {"title", "Чат"}};

// Pairs one operation with the request expected from it. `run` throws the result away, because
// only what reached the backend is compared.
struct Call {
    const char *name;
    std::function<void(ChatsApi &)> run;
    QByteArray method;
    QString path; // as sent, percent-encoded
    QString query;
    QByteArray body; // empty: no body expected
};

} // namespace

class TestChatsApi : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    // Handed to ChatsApi as a raw pointer, so it has to outlive `m_api`. Declaring it first keeps
    // that order even in implicit destruction.
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<ChatsApi> m_api;

    // Every chat endpoint answers `response`.
    void answerEverything(const FakeResponse &response) {
        // Patterns match by number of segments, so each depth needs its own entry. The deepest is
        // `/v1/chats/c1/members/u2/role`, with four segments after `/v1/chats`. An endpoint with
        // more segments, or under another prefix as `/v1/threads/mine` is, needs a new pattern
        // here.
        for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
            for (const QString &path : {u"/v1/chats"_s, u"/v1/chats/{a}"_s, u"/v1/chats/{a}/{b}"_s,
                                        u"/v1/chats/{a}/{b}/{c}"_s, u"/v1/chats/{a}/{b}/{c}/{d}"_s,
                                        u"/v1/threads/mine"_s})
                m_backend->route(method, path, response);
        }
    }

    // Templated on the result so that an operation of any return type fits. The task is moved
    // because a QCoro task cannot be copied.
    template<typename T> ChatsApiException failure(QCoro::Task<T> task) {
        return test::awaitFailure<ChatsApiException>(std::move(task));
    }

private Q_SLOTS:
    // The order follows the dependencies: the client needs the backend's address, and the API
    // needs both. The callback's "ws1" is the value later expected in the X-Workspace-Id header.
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws1"_s); });
        m_api = std::make_unique<ChatsApi>(m_backend->baseUrl(), m_client.get());
    }
    // Tears down in reverse, so the API goes before the client it points to and the backend's
    // address stays valid until both are gone.
    void cleanup() {
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    void everyOperationSendsItsRequest() {
        // One body serves operations that read different keys: `chat` for a single record, `items`
        // for lists and `events` for sync. The arrays are empty because only the requests matter
        // in this test.
        answerEverything(FakeResponse::json(
            200, Json{{"chat", row}, {"items", Json::array()}, {"events", Json::array()}}));
        // The lambdas below capture this by reference, so it must live until the loop has run
        // them.
        const QString t = u"tok"_s;
        // Queries and bodies are compared as text, so the order of parameters and JSON keys is
        // part of the expectation. The rows also pin down small conversions: the cursor "a+b" is
        // sent as `a%2Bb`, a thread title " T " is trimmed to "T", a blank title drops its key,
        // and an absent reply id is sent as null. A false flag can choose another endpoint:
        // joinThread goes to `leave` and archiveThread to `unarchive`. Operations with nothing to
        // say, such as deleteChat, still send `{}`.
        const std::vector<Call> calls{
            {"list",
             [&](ChatsApi &a) { (void)test::awaitTask(a.list(t)); },
             "GET",
             u"/v1/chats"_s,
             u"limit=30"_s,
             {}},
            {"list archived",
             [&](ChatsApi &a) { (void)test::awaitTask(a.list(t, true, u"c 1"_s)); },
             "GET",
             u"/v1/chats"_s,
             u"limit=30&cursor=c%201&archived=true"_s,
             {}},
            {"sync",
             [&](ChatsApi &a) { (void)test::awaitTask(a.sync(t, u"a+b"_s)); },
             "GET",
             u"/v1/chats/sync"_s,
             u"cursor=a%2Bb&limit=100"_s,
             {}},
            {"myThreads",
             [&](ChatsApi &a) { (void)test::awaitTask(a.myThreads(t, u"n"_s)); },
             "GET",
             u"/v1/threads/mine"_s,
             u"limit=100&cursor=n"_s,
             {}},
            {"threads",
             [&](ChatsApi &a) { (void)test::awaitTask(a.threads(t, u"c1"_s, true)); },
             "GET",
             u"/v1/chats/c1/threads"_s,
             u"state=archived&limit=30"_s,
             {}},
            {"thread",
             [&](ChatsApi &a) { (void)test::awaitTask(a.thread(t, u"t1"_s)); },
             "GET",
             u"/v1/chats/t1"_s,
             {},
             {}},
            {"members",
             [&](ChatsApi &a) { (void)test::awaitTask(a.members(t, u"c1"_s, u"m"_s)); },
             "GET",
             u"/v1/chats/c1/members"_s,
             u"limit=50&cursor=m"_s,
             {}},
            {"createDirect",
             [&](ChatsApi &a) { (void)test::awaitTask(a.createDirect(t, u"u2"_s)); },
             "POST",
             u"/v1/chats/direct"_s,
             {},
             R"({"colleagueId":"u2"})"},
            {"createGroup",
             [&](ChatsApi &a) {
                 (void)test::awaitTask(
                     a.createGroup(t, u"Команда"_s, {u"u2"_s, u"u3"_s}, u"public"_s));
             },
             "POST",
             u"/v1/chats/group"_s,
             {},
             R"({"title":"Команда","memberIds":["u2","u3"],"accessType":"public"})"},
            {"createThread blank title",
             [&](ChatsApi &a) {
                 (void)test::awaitTask(a.createThread(t, u"c1"_s, u"m1"_s, u"k"_s, u"  "_s));
             },
             "POST",
             u"/v1/chats/c1/threads"_s,
             {},
             R"({"rootMessageId":"m1","commandId":"k"})"},
            {"createThread title",
             [&](ChatsApi &a) {
                 (void)test::awaitTask(a.createThread(t, u"c1"_s, u"m1"_s, u"k"_s, u" T "_s));
             },
             "POST",
             u"/v1/chats/c1/threads"_s,
             {},
             R"({"rootMessageId":"m1","commandId":"k","title":"T"})"},
            {"saveDraft",
             [&](ChatsApi &a) {
                 (void)test::awaitTask(a.saveDraft(t, u"c1"_s, u"k"_s, 3, u"hi"_s, std::nullopt));
             },
             "PUT",
             u"/v1/chats/c1/draft"_s,
             {},
             R"({"commandId":"k","expectedRevision":3,"version":1,"text":"hi","replyToMessageId":null})"},
            {"clearDraft",
             [&](ChatsApi &a) { (void)test::awaitTask(a.clearDraft(t, u"c1"_s, u"k"_s, 4)); },
             "DELETE",
             u"/v1/chats/c1/draft"_s,
             {},
             R"({"commandId":"k","expectedRevision":4})"},
            {"setArchived",
             [&](ChatsApi &a) { (void)test::awaitTask(a.setArchived(t, u"c1"_s, true)); },
             "PUT",
             u"/v1/chats/c1/archive"_s,
             {},
             R"({"archived":true})"},
            {"setMuted",
             [&](ChatsApi &a) { (void)test::awaitTask(a.setMuted(t, u"c1"_s, u"k"_s, 2, true)); },
             "PUT",
             u"/v1/chats/c1/mute"_s,
             {},
             R"({"commandId":"k","expectedVersion":2,"muted":true})"},
            {"setPinned",
             [&](ChatsApi &a) { (void)test::awaitTask(a.setPinned(t, u"c1"_s, u"k"_s, 2, false)); },
             "PUT",
             u"/v1/chats/c1/pin"_s,
             {},
             R"({"commandId":"k","expectedVersion":2,"pinned":false})"},
            {"deleteChat",
             [&](ChatsApi &a) { (void)test::awaitTask(a.deleteChat(t, u"c1"_s)); },
             "DELETE",
             u"/v1/chats/c1"_s,
             {},
             "{}"},
            {"leaveChat",
             [&](ChatsApi &a) { (void)test::awaitTask(a.leaveChat(t, u"c1"_s)); },
             "POST",
             u"/v1/chats/c1/leave"_s,
             {},
             "{}"},
            {"transferOwnership",
             [&](ChatsApi &a) {
                 (void)test::awaitTask(a.transferOwnership(t, u"c1"_s, u"k"_s, u"u2"_s));
             },
             "POST",
             u"/v1/chats/c1/owner"_s,
             {},
             R"({"commandId":"k","userId":"u2"})"},
            {"setMemberRole",
             [&](ChatsApi &a) {
                 (void)test::awaitTask(a.setMemberRole(t, u"c1"_s, u"u2"_s, u"k"_s, u"admin"_s));
             },
             "PUT",
             u"/v1/chats/c1/members/u2/role"_s,
             {},
             R"({"commandId":"k","role":"admin"})"},
            {"removeMember",
             [&](ChatsApi &a) {
                 (void)test::awaitTask(a.removeMember(t, u"c1"_s, u"u2"_s, u"k"_s));
             },
             "DELETE",
             u"/v1/chats/c1/members/u2"_s,
             {},
             R"({"commandId":"k"})"},
            {"addMembers",
             [&](ChatsApi &a) {
                 (void)test::awaitTask(a.addMembers(t, u"c1"_s, u"k"_s, {u"u2"_s}));
             },
             "POST",
             u"/v1/chats/c1/members"_s,
             {},
             R"({"commandId":"k","memberIds":["u2"]})"},
            {"addBot",
             [&](ChatsApi &a) { (void)test::awaitTask(a.addBot(t, u"c1"_s, u"b1"_s, u"k"_s)); },
             "POST",
             u"/v1/chats/c1/bots/b1"_s,
             {},
             R"({"commandId":"k"})"},
            {"updateGroup new photo",
             [&](ChatsApi &a) {
                 // A new attachment id with the final flag false is sent as it stands, next to the
                 // title and description.
                 test::awaitTask(
                     a.updateGroup(t, u"c1"_s, u"k"_s, u"T"_s, u"D"_s, false, u"at1"_s, false));
             },
             "PATCH",
             u"/v1/chats/c1"_s,
             {},
             R"({"commandId":"k","title":"T","description":"D","avatarAttachmentId":"at1"})"},
            {"updateGroup remove photo",
             [&](ChatsApi &a) {
                 // The final flag beats the attachment id: "at1" is passed in, yet the body
                 // carries null, which asks for removal.
                 test::awaitTask(
                     a.updateGroup(t, u"c1"_s, u"k"_s, u"T"_s, u""_s, false, u"at1"_s, true));
             },
             "PATCH",
             u"/v1/chats/c1"_s,
             {},
             R"({"commandId":"k","title":"T","description":null,"avatarAttachmentId":null})"},
            {"updateGroup keep photo",
             [&](ChatsApi &a) {
                 // Without an attachment or the removal flag the avatar key is left out
                 // altogether, which keeps it distinct from the null above. The flag after the
                 // description is true here, so "D" is sent as null.
                 test::awaitTask(
                     a.updateGroup(t, u"c1"_s, u"k"_s, u"T"_s, u"D"_s, true, std::nullopt, false));
             },
             "PATCH",
             u"/v1/chats/c1"_s,
             {},
             R"({"commandId":"k","title":"T","description":null})"},
            {"joinThread",
             [&](ChatsApi &a) { (void)test::awaitTask(a.joinThread(t, u"t1"_s, false)); },
             "POST",
             u"/v1/chats/t1/leave"_s,
             {},
             "{}"},
            {"setThreadNotify",
             [&](ChatsApi &a) {
                 (void)test::awaitTask(a.setThreadNotify(t, u"t1"_s, u"mentions"_s));
             },
             "PATCH",
             u"/v1/chats/t1/notify"_s,
             {},
             R"({"notify":"mentions"})"},
            {"renameThread",
             [&](ChatsApi &a) {
                 (void)test::awaitTask(a.renameThread(t, u"t1"_s, u"k"_s, u" Новое "_s));
             },
             "PATCH",
             u"/v1/chats/t1"_s,
             {},
             R"({"title":"Новое","commandId":"k"})"},
            {"archiveThread",
             [&](ChatsApi &a) { (void)test::awaitTask(a.archiveThread(t, u"t1"_s, false)); },
             "POST",
             u"/v1/chats/t1/unarchive"_s,
             {},
             "{}"},
        };
        // This is a plain loop, not a data table, so the first mismatch ends the function and
        // later rows do not run. The call's name is therefore put into the failure messages.
        for (const Call &call : calls) {
            // Without this, the size check and `first()` would see requests of earlier rows.
            m_backend->clearRequests();
            call.run(*m_api);
            // Exactly one request per call: an extra retry or follow-up fetch would fail here.
            QCOMPARE(m_backend->requests().size(), 1);
            const auto &request = m_backend->requests().first();
            const QByteArray name(call.name);
            QVERIFY2(request.method == call.method, name);
            QVERIFY2(request.path == call.path, name + " " + request.path.toUtf8());
            // Compared fully encoded, so that `%20` and `%2B` are checked in the form they have on
            // the wire.
            QVERIFY2(request.query.toString(QUrl::FullyEncoded) == call.query, name);
            QVERIFY2(request.body == call.body, name + " " + request.body);
            QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer tok"));
            QCOMPARE(request.header("X-Velmorix-Client-Contract"), std::optional<QByteArray>("1"));
            QCOMPARE(request.header("Accept"), std::optional<QByteArray>("application/json"));
            QCOMPARE(request.header("X-Workspace-Id"), std::optional<QByteArray>("ws1"));
            // An empty optional means the header must be absent. GET rows expect none, while a
            // DELETE with a body does need it.
            QCOMPARE(request.header("Content-Type"),
                     call.body.isEmpty()
                         ? std::optional<QByteArray>()
                         : std::optional<QByteArray>("application/json; charset=utf-8"));
        }
    }

    void recordsComeBack() {
        answerEverything(FakeResponse::json(
            200, Json{{"chat", {{"id", "g1"}, {"title", "  Группа  "}, {"memberCount", 3}}}}));
        // createDirect() unwraps the `chat` object into a record, whereas setArchived() below
        // hands back the whole answer with its `chat` key.
        QCOMPARE(test::awaitTask(m_api->createDirect(u"t"_s, u"u2"_s)).id(), u"g1"_s);
        QCOMPARE(test::awaitTask(m_api->groupDetails(u"t"_s, u"g1"_s)).memberCount,
                 std::int64_t(3));
        // The title comes back with its outer spaces. Blankness is tested, as groupTitleNone()
        // shows, but the text itself is not trimmed.
        QCOMPARE(test::awaitTask(m_api->groupTitle(u"t"_s, u"g1"_s)),
                 std::optional<QString>(u"  Группа  "_s));
        const Json answer = test::awaitTask(m_api->setArchived(u"t"_s, u"g1"_s, true));
        QVERIFY(answer.contains("chat"));
    }

    // A title that cannot be used gives an empty optional, not an exception, even when the whole
    // `chat` object is absent. Compare groupDetailsWithoutAChat(), where an unusable `chat` is an
    // error.
    void groupTitleNone_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("blank") << QByteArray(R"({"chat":{"id":"g","title":"   "}})");
        QTest::newRow("missing") << QByteArray(R"({"chat":{"id":"g"}})");
        QTest::newRow("not text") << QByteArray(R"({"chat":{"id":"g","title":5}})");
        QTest::newRow("no chat") << QByteArray(R"({})");
    }
    void groupTitleNone() {
        QFETCH(QByteArray, body);
        answerEverything(FakeResponse::raw(200, body));
        QVERIFY(!test::awaitTask(m_api->groupTitle(u"t"_s, u"g"_s)));
    }

    void failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("operation"); // list, addMembers, createGroup, setPinned
        QTest::addColumn<QString>("message");
        // A trailing star makes the rest a prefix to match; without it the text must be equal.
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("code"); // "-": none
        const QByteArray limit = R"({"error":{"code":"group_member_limit_exceeded"}})";
        const QByteArray notMember = R"({"error":{"code":"member_not_found"}})";
        // A 401 reads the same for reads and commands: the session message replaces the
        // operation's own, and the detail names neither method nor path.
        QTest::newRow("401 read") << 401 << QByteArray() << u"list"_s << u"Сессия истекла"_s
                                  << u"invalid_session (HTTP 401)"_s << u"-"_s;
        QTest::newRow("401 command") << 401 << QByteArray() << u"setPinned"_s << u"Сессия истекла"_s
                                     << u"invalid_session (HTTP 401)"_s << u"-"_s;
        // A success status is not enough: setPinned() needs an answer to read, so 204 fails. Its
        // detail starts with the method, while those of list() and createGroup() start with the
        // path.
        QTest::newRow("204 command")
            << 204 << QByteArray() << u"setPinned"_s << u"Не удалось закрепить чат"_s
            << u"PUT /v1/chats/c1/pin failed with HTTP 204: <empty>"_s << u"-"_s;
        QTest::newRow("201 read") << 201 << QByteArray("{}") << u"list"_s
                                  << u"Не удалось загрузить чаты"_s
                                  << u"/v1/chats failed with HTTP 201: {}"_s << u"-"_s;
        // The star leaves out the parser's own wording, which this table should not depend on.
        QTest::newRow("empty 200")
            << 200 << QByteArray() << u"list"_s << u"Не удалось загрузить чаты"_s
            << u"malformed response: *"_s << u"-"_s;
        QTest::newRow("200 array")
            << 200 << QByteArray("[]") << u"setPinned"_s << u"Не удалось закрепить чат"_s
            << u"malformed response: response is not an object"_s << u"-"_s;
        // The same code gives different messages by operation: createGroup() keeps its general
        // text, while addMembers() in the next row says that the group is full. Both still expose
        // the code to the caller.
        QTest::newRow("limit via post")
            << 409 << limit << u"createGroup"_s << u"Не удалось создать канал"_s
            << u"/v1/chats/group failed with HTTP 409: "_s + QString::fromUtf8(limit)
            << u"group_member_limit_exceeded"_s;
        QTest::newRow("limit via command")
            << 409 << limit << u"addMembers"_s << u"В группе больше нельзя добавлять людей"_s
            << u"POST /v1/chats/c1/members failed with HTTP 409: "_s + QString::fromUtf8(limit)
            << u"group_member_limit_exceeded"_s;
        QTest::newRow("member_not_found via post")
            << 404 << notMember << u"createGroup"_s
            << u"Этот коллега больше не участник workspace"_s << u"*"_s << u"member_not_found"_s;
        QTest::newRow("member_not_found via command")
            << 404 << notMember << u"addMembers"_s << u"Этот коллега больше не участник workspace"_s
            << u"*"_s << u"member_not_found"_s;
        // A code that is a number is turned into text, "42". No special message belongs to it, so
        // the operation's general one is used.
        QTest::newRow("numeric code") << 500 << QByteArray(R"({"error":{"code":42}})") << u"list"_s
                                      << u"Не удалось загрузить чаты"_s << u"*"_s << u"42"_s;
        // `error` has to be an object for a code to be read. A bare string gives none, even though
        // it looks like one.
        QTest::newRow("error not an object")
            << 400 << QByteArray(R"({"error":"chat_not_found"})") << u"setPinned"_s
            << u"Не удалось закрепить чат"_s << u"*"_s << u"-"_s;
        QTest::newRow("error without code")
            << 400 << QByteArray(R"({"error":{"message":"x"}})") << u"setPinned"_s
            << u"Не удалось закрепить чат"_s << u"*"_s << u"-"_s;
        // Bodies are cut for the detail: of 400 characters the first 300 remain, followed by an
        // ellipsis (U+2026).
        QTest::newRow("long body")
            << 500 << QByteArray(400, 'y') << u"list"_s << u"Не удалось загрузить чаты"_s
            << u"/v1/chats failed with HTTP 500: "_s + QString(300, u'y') + QChar(0x2026) << u"-"_s;
        // Whitespace alone is reported like a body of zero length.
        QTest::newRow("blank body")
            << 500 << QByteArray(" \n ") << u"list"_s << u"Не удалось загрузить чаты"_s
            << u"/v1/chats failed with HTTP 500: <empty>"_s << u"-"_s;
        // Bytes such as 0xff cannot occur in UTF-8, so the detail gives the length of the body, 5,
        // instead of garbled text.
        QTest::newRow("bad UTF-8") << 500 << QByteArray("\xc3\x28\xff\xfe\x80") << u"list"_s
                                   << u"Не удалось загрузить чаты"_s
                                   << u"/v1/chats failed with HTTP 500: <5 bytes>"_s << u"-"_s;
        QTest::newRow("preference conflict")
            << 409 << QByteArray(R"({"error":{"code":"preference_conflict"}})") << u"setPinned"_s
            << u"Настройки изменились на другом устройстве"_s << u"*"_s << u"preference_conflict"_s;
        // From here on the status is 200 and the JSON parses, but the content does not fit. The
        // message then speaks of an incomplete answer, not of the operation, and the detail names
        // what was wrong.
        QTest::newRow("row without id")
            << 200 << QByteArray(R"({"items":[{"title":"x"}]})") << u"list"_s
            << u"Сервер вернул неполный ответ"_s << u"chat list item without an id"_s << u"-"_s;
        QTest::newRow("answer without chat")
            << 200 << QByteArray(R"({"ok":true})") << u"setPinned"_s
            << u"Сервер вернул неполный ответ"_s << u"create response without a chat"_s << u"-"_s;
        // Values are not coerced: the string "yes" is refused where a boolean is expected, and the
        // key is named.
        QTest::newRow("type error in an answer")
            << 200 << QByteArray(R"({"chat":{"id":"c1","pinned":"yes"}})") << u"setPinned"_s
            << u"Сервер вернул неполный ответ"_s << u"expected a boolean under pinned"_s << u"-"_s;
    }
    // Any operation name without a branch of its own runs setPinned(), so a new name in the table
    // needs a new branch here.
    void failures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, operation);
        QFETCH(QString, detail);
        QFETCH(QString, code);
        answerEverything(FakeResponse::raw(status, body));
        std::optional<ChatsApiException> e;
        const QString t = u"tok"_s;
        if (operation == u"list")
            e = failure(m_api->list(t));
        else if (operation == u"addMembers")
            e = failure(m_api->addMembers(t, u"c1"_s, u"k"_s, {u"u2"_s}));
        else if (operation == u"createGroup")
            e = failure(m_api->createGroup(t, u"T"_s, {u"u2"_s}, u"private"_s));
        else
            e = failure(m_api->setPinned(t, u"c1"_s, u"k"_s, 1, true));
        // QTEST fetches the "message" column by itself, which is why there is no QFETCH for it.
        QTEST(e->message(), "message");
        // chopped(1) removes the star: "malformed response: *" accepts whatever follows that
        // prefix. A lone star leaves the text of the detail unchecked.
        if (detail.endsWith(u'*'))
            QVERIFY2(e->detail().value_or(QString()).startsWith(detail.chopped(1)),
                     qPrintable(e->detail().value_or(u"<none>"_s)));
        else
            QCOMPARE(e->detail(), std::optional<QString>(detail));
        QCOMPARE(e->code().value_or(u"-"_s), code);
        // failure() returns the error by value as ChatsApiException, which loses its concrete
        // type. A second call is needed to see that a 401 throws the session exception.
        if (status == 401)
            QVERIFY_THROWS_EXCEPTION(ChatsSessionInvalidException, test::awaitTask(m_api->list(t)));
    }

    // Here `chat` is present but is a string, which counts as no chat. toString() is checked too:
    // class name, message, then the detail in parentheses.
    void groupDetailsWithoutAChat() {
        answerEverything(FakeResponse::json(200, Json{{"chat", "g1"}}));
        const auto e = failure(m_api->groupDetails(u"t"_s, u"g1"_s));
        QCOMPARE(e.message(), u"Сервер вернул неполный ответ"_s);
        QCOMPARE(e.detail(), std::optional<QString>(u"chat details response without a chat"_s));
        QVERIFY(!e.code());
        QCOMPARE(e.toString(), u"ChatsApiException: Сервер вернул неполный ответ "
                               u"(chat details response without a chat)"_s);
    }

    // No HTTP status exists in this case, so the message is about the connection and no code is
    // set. Only the start of the detail is compared, since the rest is the network layer's text.
    void droppedConnectionIsNoConnection() {
        answerEverything(FakeResponse::dropConnection());
        const auto e = failure(m_api->leaveChat(u"t"_s, u"c1"_s));
        QCOMPARE(e.message(), u"Нет соединения"_s);
        QVERIFY(e.detail()->startsWith(u"/v1/chats/c1/leave did not reach the server: "_s));
        QVERIFY(!e.code());
    }

    // Only 404 proves that a chat is gone. A 409 still shows that it exists, while 403 and 401
    // settle nothing. Unlike list(), a 401 does not throw here.
    void accessTo_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<ChatAccess>("access");
        QTest::newRow("200") << 200 << ChatAccess::present;
        QTest::newRow("409") << 409 << ChatAccess::present;
        QTest::newRow("404") << 404 << ChatAccess::gone;
        QTest::newRow("403") << 403 << ChatAccess::unknown;
        QTest::newRow("401") << 401 << ChatAccess::unknown;
    }
    void accessTo() {
        QFETCH(int, status);
        // The body is empty, so the verdict has to come from the status alone.
        answerEverything(FakeResponse::empty(status));
        QTEST(test::awaitTask(m_api->accessTo(u"t"_s, u"c1"_s)), "access");
    }

    void accessToOffline() {
        // Listening once lets the system choose a free port; after the close nothing answers
        // there, so connecting to it is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        QUrl closed(u"http://127.0.0.1"_s);
        // The port must be read before close(), after which the server no longer reports it.
        closed.setPort(probe.serverPort());
        probe.close();
        WorkspaceScopedClient client(closed, [] { return std::nullopt; });
        ChatsApi offline(closed, &client);
        // Being offline must not look like a deleted chat, so the result is unknown and nothing is
        // thrown, whereas list() on the next line reports the lost connection.
        QCOMPARE(test::awaitTask(offline.accessTo(u"t"_s, u"c1"_s)), ChatAccess::unknown);
        QCOMPARE(failure(offline.list(u"t"_s)).message(), u"Нет соединения"_s);
    }

    void scopeLookup() {
        ChatsScope scope(m_api.get());
        // The lookup climbs the QObject parents: field, pane, scope. As children are declared
        // after their parents they are destroyed first, so no parent tries to delete an object on
        // the stack.
        QObject pane(&scope);
        QObject field(&pane);
        QCOMPARE(ChatsScope::maybeOf(&field), m_api.get());
        QCOMPARE(&ChatsScope::of(&field), m_api.get());
        // Without a scope among its ancestors, maybeOf() gives null and of() throws, so callers
        // choose between an optional and a required scope.
        QObject stray;
        QVERIFY(!ChatsScope::maybeOf(&stray));
        QVERIFY_THROWS_EXCEPTION(StateError, (void)ChatsScope::of(&stray));
    }

    // An id is always one segment: "/", "?" and "#" never reach another
    // endpoint; "." and ".." are refused before sending.
    void idsStayOneSegment() {
        answerEverything(FakeResponse::json(200, Json{{"chat", row}}));
        (void)test::awaitTask(m_api->deleteChat(u"t"_s, u"a/b?c#d"_s));
        (void)test::awaitTask(m_api->removeMember(u"t"_s, u"c1"_s, u"../x"_s, u"k"_s));
        // Both calls were sent, and this count is the baseline for the check at the end.
        QCOMPARE(m_backend->requests().size(), 2);
        QCOMPARE(m_backend->requests().at(0).path, u"/v1/chats/a%2Fb%3Fc%23d"_s);
        // An unencoded "?" would have moved "c#d" out of the path, with "c" arriving as the query.
        QVERIFY(m_backend->requests().at(0).query.isEmpty());
        // Encoding the slash is enough here: `..%2Fx` is a single segment that merely begins with
        // dots.
        QCOMPARE(m_backend->requests().at(1).path, u"/v1/chats/c1/members/..%2Fx"_s);

        // Percent-encoding does not help with a bare "..": dots are unreserved characters, and URL
        // handling resolves such a segment away, which would change the endpoint. The caller sees
        // the operation's usual failure message.
        const auto e = failure(m_api->deleteChat(u"t"_s, u".."_s));
        QCOMPARE(e.message(), u"Не удалось удалить чат"_s);
        QCOMPARE(
            failure(m_api->setMemberRole(u"t"_s, u"c1"_s, u"."_s, u"k"_s, u"admin"_s)).message(),
            u"Не удалось изменить роль"_s);
        // accessTo() reports a refused id as unknown, as it does for a lost connection.
        QCOMPARE(test::awaitTask(m_api->accessTo(u"t"_s, u"."_s)), ChatAccess::unknown);
        // The count is still two, so none of the three refused calls reached the backend.
        QCOMPARE(m_backend->requests().size(), 2);
    }
};

// Starts a QCoreApplication, which gives the sockets and coroutines an event loop without needing
// a display.
QTEST_GUILESS_MAIN(TestChatsApi)
#include "test_chats_api.moc"
