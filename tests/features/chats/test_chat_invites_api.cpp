// The guest invites of a group and accepting a group link, against scripted
// answers on loopback.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/group_invites_api.h"
#include "features/realtime/socket_event.h"
#include "support/await_task.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// An active invite with a fixed expiry date. Only the id varies, and the paging tests use it to
// tell a new invite from a repeated one.
Json invite(const std::string &id) {
    return Json{{"id", id}, {"state", "active"}, {"expiresAt", "2030-01-01T00:00:00Z"}};
}

} // namespace

// Both APIs share one client and one backend. The chats API hands out the invite list of a single
// group through invitesOf(), while m_accept covers the other side, joining by a link.
class TestChatInvitesApi : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<ChatsApi> m_chats;
    std::unique_ptr<ChatInvitesApi> m_accept;

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws1"_s); });
        m_chats = std::make_unique<ChatsApi>(m_backend->baseUrl(), m_client.get());
        m_accept = std::make_unique<ChatInvitesApi>(m_backend->baseUrl(), m_client.get());
    }
    // The APIs hold raw pointers to the client, so they go before it, and the backend goes last.
    void cleanup() {
        m_accept.reset();
        m_chats.reset();
        m_client.reset();
        m_backend.reset();
    }

    void listsEveryPage() {
        m_backend->route("GET", u"/v1/chats/{id}/invites"_s, [](const auto &request) {
            // Full decoding is needed to get the cursor back as "x&y=1"; the default form would
            // leave the ampersand encoded.
            const QString cursor = request.query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded);
            if (cursor.isEmpty())
                return test::FakeResponse::json(
                    200, Json{{"invites", {invite("a"), invite("b")}}, {"nextCursor", "x&y=1"}});
            return test::FakeResponse::json(200, Json{{"invites", {invite("c")}}});
        });
        // The slash in the id must be escaped as %2F. Left as it is, it would split the path into
        // one more segment and the route would not match.
        auto api = m_chats->invitesOf(u"g/1"_s);
        const auto invites = test::awaitTask(api->list(u"tok"_s));
        // Two invites from the first page and one from the second. The second page has no cursor
        // key at all, which ends the list just as a null cursor does.
        QCOMPARE(invites.size(), std::size_t(3));
        QCOMPARE(invites.back().id, u"c"_s);
        const auto requests = m_backend->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].path, u"/v1/chats/g%2F1/invites"_s);
        QCOMPARE(requests[0].query.queryItemValue(u"limit"_s), u"100"_s);
        // The cursor stays one query component.
        QCOMPARE(requests[1].query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded), u"x&y=1"_s);
        // If the cursor were put into the query unescaped, its second half would arrive as a
        // separate item named "y".
        QVERIFY(!requests[1].query.hasQueryItem(u"y"_s));
    }

    // Each page points to "same". The first request goes without a cursor, the second follows
    // "same" and is given it again, so there is no third. The invite already read is not returned
    // as if it were the whole list; the call fails instead.
    void aRepeatedCursorEndsTheList() {
        m_backend->route("GET", u"/v1/chats/{id}/invites"_s,
                         test::FakeResponse::json(
                             200, Json{{"invites", {invite("a")}}, {"nextCursor", "same"}}));
        auto api = m_chats->invitesOf(u"g1"_s);
        const auto failure = test::awaitFailure<WorkspaceInvitesException>(api->list(u"t"_s));
        QCOMPARE(failure.message(), u"Сервер вернул неполный ответ"_s);
        QCOMPARE(m_backend->requests().size(), 2);
    }

    // The list ends, incomplete, on a cursor it already followed, on a page
    // of no new invite and at its page bound; the fake gives up after 40
    // pages, so a list without these ends asks that often.
    void misbehavingPagesEndTheList_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("complete");
        // Pages p0, p1 and p2 are read, and p2 points back to p1, which was already followed: 3
        // requests.
        QTest::newRow("next cursors alternating") << u"alternate"_s << 3 << false;
        // The second page repeats "i0" under a fresh cursor. It brings nothing new, so the list
        // stops after 2 requests.
        QTest::newRow("the same invite under new cursors") << u"same"_s << 2 << false;
        QTest::newRow("an empty page with a next cursor") << u"empty"_s << 2 << false;
        // Each page is new and has a new cursor, so only the bound of 5 pages set below can stop
        // it.
        QTest::newRow("new invites for ever") << u"endless"_s << 5 << false;
        QTest::newRow("a sound list of four pages") << u"sound"_s << 4 << true;
    }
    void misbehavingPagesEndTheList() {
        QFETCH(QString, server);
        QFETCH(int, requests);
        QFETCH(bool, complete);
        // The counter is shared because the handler is stored as a copy and may not change its own
        // captures; through the pointer it can still count.
        auto asked = std::make_shared<int>(0);
        m_backend->route("GET", u"/v1/chats/{id}/invites"_s, [server, asked](const auto &request) {
            const QString at = request.query.queryItemValue(u"cursor"_s);
            // The cursor carries the page number: none means page 0 and "p3" means page 3. The
            // handler therefore keeps no position of its own.
            const int n = at.isEmpty() ? 0 : at.mid(1).toInt();
            Json invites =
                Json::array({invite(server == u"same"_s ? "i0" : "i" + std::to_string(n))});
            if (server == u"empty"_s && n > 0)
                invites = Json::array();
            Json next = toStd(u"p%1"_s.arg(n + 1));
            if (server == u"alternate"_s && n == 2)
                next = "p1";
            // The sound list ends properly on page 3, its fourth page. Otherwise the 40th answer
            // ends the list, so that a client without limits fails on the request count instead of
            // running for ever.
            if ((server == u"sound"_s && n == 3) || ++*asked >= 40)
                next = nullptr;
            return test::FakeResponse::json(200, Json{{"invites", invites}, {"nextCursor", next}});
        });
        auto api = m_chats->invitesOf(u"g1"_s);
        // Must be set before list() is called. The small page bound makes the endless case short,
        // and delays of 1 to 4 ms keep the test quick.
        api->setPaging(PagingLimits{.maxPages = 5,
                                    .eagerPages = 2,
                                    .backoffBase = std::chrono::milliseconds(1),
                                    .backoffCeiling = std::chrono::milliseconds(4)});
        if (complete) {
            QCOMPARE(test::awaitTask(api->list(u"t"_s)).size(), std::size_t(4));
        } else {
            const auto failure = test::awaitFailure<WorkspaceInvitesException>(api->list(u"t"_s));
            QCOMPARE(failure.message(), u"Сервер вернул неполный ответ"_s);
        }
        // Checked for both outcomes, since the right error after too many requests would still be
        // wrong.
        QCOMPARE(int(m_backend->requests().size()), requests);
    }

    void createSendsTheExpiryAndAnnouncesOnlyItsGroup() {
        m_backend->route("POST", u"/v1/chats/{id}/invites"_s,
                         test::FakeResponse::json(201, Json{{"invite", invite("i1")},
                                                            {"url", "velmorix://chat-invite/t"}}));
        auto api = m_chats->invitesOf(u"g1"_s);
        // The address goes in with a leading space and must arrive trimmed, and the lifetime of
        // 604800 seconds, 7 days, is sent as a plain number. Whole bodies are compared, so an
        // extra field would fail too.
        test::awaitTask(api->create(u"c1"_s, u" a@x.test"_s, 604800s, u"Гость"_s, u"t"_s));
        QCOMPARE(m_backend->requests().last().json().dump(), (Json{{"commandId", "c1"},
                                                                   {"email", "a@x.test"},
                                                                   {"label", "Гость"},
                                                                   {"expiresInSeconds", 604800}})
                                                                 .dump());
        const auto event = [](const char *type, const char *chatId) {
            return *SocketEvent::tryFrom(Json{{"type", type}, {"data", {{"chatId", chatId}}}});
        };
        // An event counts when both its type and its chat id match. The second check changes only
        // the group, the third only the type.
        QVERIFY(api->announces(event("chat.invite.updated", "g1")));
        QVERIFY(!api->announces(event("chat.invite.updated", "g2")));
        QVERIFY(!api->announces(event("workspace.invite.updated", "g1")));
    }

    // The first two codes have texts of their own. The third is not among the codes of the group
    // list, so it falls back to the general text for a failed revoke.
    void groupFailures_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("own") << u"group_invite_not_found"_s << 404
                             << u"Этого приглашения уже нет"_s;
        QTest::newRow("shared") << u"invite_command_conflict"_s << 409 << u"Повторите попытку"_s;
        // The group list has no invalid-link codes.
        QTest::newRow("no invalid link")
            << u"invite_invalid"_s << 404 << u"Не удалось отозвать приглашение"_s;
    }
    void groupFailures() {
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(QString, message);
        m_backend->route("POST", u"/v1/chats/{id}/invites/{invite}/revoke"_s,
                         test::FakeResponse::error(status, code));
        auto api = m_chats->invitesOf(u"g1"_s);
        const auto failure =
            test::awaitFailure<WorkspaceInvitesException>(api->revoke(u"c"_s, u"i1"_s, u"t"_s));
        QCOMPARE(failure.message(), message);
        // Whatever text is shown, the server's code stays available on the exception unchanged.
        QCOMPARE(failure.code(), std::optional(code));
    }

    // The answers are consumed in order, so each call below belongs to the answer at the same
    // position, c1 to c6. Adding or moving a call means changing the list as well.
    void acceptOutcomes() {
        m_backend->routeSequence(
            "POST", u"/v1/chat-invites/accept"_s,
            {test::FakeResponse::json(200, Json{{"accepted", false}, {"next", "create_workspace"}}),
             test::FakeResponse::json(200, Json{{"next", "choose_home_workspace"}}),
             test::FakeResponse::json(200, Json{{"accepted", true},
                                                {"chatId", "g1"},
                                                {"homeWorkspaceId", "ws2"},
                                                {"alreadyMember", true},
                                                {"guest", true}}),
             test::FakeResponse::json(200, Json{{"accepted", true}, {"chatId", "g1"}}),
             test::FakeResponse::error(410, u"group_invite_invalid"_s),
             test::FakeResponse::error(409, u"group_home_workspace_conflict"_s)});
        QVERIFY(std::holds_alternative<ChatInviteCreateWorkspace>(
            test::awaitTask(m_accept->accept(u"c1"_s, std::nullopt, u"t"_s, u"link"_s))));
        // When no home is chosen, the key is left out of the body rather than sent as null.
        QCOMPARE(m_backend->requests().last().json().dump(),
                 (Json{{"commandId", "c1"}, {"token", "link"}}).dump());
        QVERIFY(std::holds_alternative<ChatInviteChooseHome>(
            test::awaitTask(m_accept->accept(u"c2"_s, std::nullopt, u"t"_s, u"link"_s))));
        const auto accepted =
            test::awaitTask(m_accept->accept(u"c3"_s, u"ws2"_s, u"t"_s, u"link"_s));
        QCOMPARE(m_backend->requests().last().json().value("homeWorkspaceId", ""), "ws2");
        const auto &group = std::get<ChatInviteAccepted>(accepted);
        QCOMPARE(group.chatId, u"g1"_s);
        QCOMPARE(group.homeWorkspaceId, u"ws2"_s);
        QVERIFY(group.alreadyMember);
        // The answer says accepted but names no home. The group could not be placed anywhere, so
        // this is an error and not a half-filled result.
        QCOMPARE(test::awaitFailure<WorkspaceInvitesException>(
                     m_accept->accept(u"c4"_s, std::nullopt, u"t"_s, u"link"_s))
                     .detail(),
                 u"acceptance without a chat or a home"_s);
        // The server's "group_invite_invalid" arrives as the exception for invalid links, with the
        // general code "invite_invalid", so callers need to know one code only.
        QCOMPARE(test::awaitFailure<InviteInvalidException>(
                     m_accept->accept(u"c5"_s, std::nullopt, u"t"_s, u"link"_s))
                     .code(),
                 std::optional(u"invite_invalid"_s));
        // The conflict has a text of its own but stays an ordinary failure: the link is valid, and
        // the user is already in the group from another workspace.
        QCOMPARE(test::awaitFailure<WorkspaceInvitesException>(
                     m_accept->accept(u"c6"_s, std::nullopt, u"t"_s, u"link"_s))
                     .message(),
                 u"Вы уже в этой группе из другого пространства"_s);
    }
};

QTEST_GUILESS_MAIN(TestChatInvitesApi)
#include "test_chat_invites_api.moc"
