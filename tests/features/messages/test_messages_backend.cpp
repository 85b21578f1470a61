// The messages fake through the app's own MessagesApi on loopback: sends and
// their repeats, history and sync pages, commands with their refusals,
// events to the members' sockets, and its state across a restart.

#include "core/errors.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_uploads_backend.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/domain/text_analysis.h"
#include "support/await_task.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// Ann and Bob share this chat and Cy does not, so Cy's token serves for the outsider cases here.
// The group below holds all three.
const QString chat = u"c1"_s;
const QString group = u"g1"_s;

// One socket client with the text frames it has received, parsed and in order of arrival.
struct Peer {
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    QList<Json> frames;

    // Frames without a sequence, or with the scope of another chat, are skipped. A frame that has
    // a sequence must also have a scope object, since a const JSON object cannot be indexed by a
    // missing key.
    [[nodiscard]] QList<std::int64_t> sequencesOf(const QString &chatId) const {
        QList<std::int64_t> found;
        for (const Json &frame : frames)
            if (frame.contains("sequence") && frame["scope"].value("id", "") == toStd(chatId))
                found.append(frame["sequence"].get<std::int64_t>());
        return found;
    }
};

// Runs the task to its end and turns an API failure into text: the server's code if there is one,
// otherwise the exception's message. That is why some tests compare with a code such as
// message_not_editable and others with a Russian sentence. A task that succeeds gives an empty
// string, so a missing refusal fails the comparison. Exceptions of other types pass through.
template<typename T> QString failureCode(QCoro::Task<T> task) {
    try {
        awaitTask(std::move(task));
    } catch (const MessagesApiException &e) {
        return e.code().value_or(e.message());
    }
    return {};
}

} // namespace

// Runs the real MessagesApi over loopback HTTP against the messages fake, which shares one
// FakeBackend with the auth fake and the socket hub. Each test starts from a fresh set built by
// init(). The calls take the token as an argument, so a single m_api can act as Ann, Bob or Cy in
// turn.
class TestMessagesBackend : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<FakeAuthBackend> m_auth;
    std::unique_ptr<FakeSocketHub> m_hub;
    // Filled before the messages fake is built from it, and used again when the restart test
    // builds a second one.
    StaticMembership m_members;
    std::unique_ptr<FakeMessagesBackend> m_messages;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<MessagesApi> m_api;
    QNetworkAccessManager m_http;
    QString m_ann, m_bob, m_cy; // user ids
    QString m_annToken, m_bobToken, m_cyToken;

    // Buys a ticket over HTTP with the user's token, opens the socket with it and subscribes to
    // the chat. The results of the waits are not checked, so a peer is returned even if a frame
    // does not come within five seconds; the test's own checks have to notice that.
    std::unique_ptr<Peer> subscribedPeer(const QString &token, const QString &chatId) {
        QNetworkRequest request(m_backend->baseUrl().resolved(QUrl(u"/v1/ws/ticket"_s)));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setRawHeader("X-Workspace-Id", "ws-1");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        std::unique_ptr<QNetworkReply> reply(m_http.post(request, QByteArray("{}")));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // A reply that has already finished will not emit the signal again, and waiting for it
        // would use up the full five seconds.
        if (!reply->isFinished())
            finished.wait(5000);
        const QString ticket =
            stringField(parseJson(reply->readAll()), "ticket").value_or(QString());
        auto peer = std::make_unique<Peer>();
        // The handler keeps a plain pointer to the heap object. Its address stays the same when
        // the unique_ptr is returned, and the connection ends with the socket that the peer owns.
        Peer *raw = peer.get();
        // Connected before open(), so that the first frame cannot be missed.
        connect(raw->socket.get(), &QWebSocket::textMessageReceived, this,
                [raw](const QString &text) { raw->frames.append(parseJson(text.toUtf8())); });
        QUrl url = m_backend->baseUrl();
        url.setScheme(u"ws"_s);
        url.setPath(u"/ws"_s);
        // Percent-encoding keeps characters such as & or + in a ticket from being read as query
        // syntax.
        url.setQuery(u"ticket="_s + QString::fromLatin1(QUrl::toPercentEncoding(ticket)));
        raw->socket->open(url);
        // The first frame shows that the socket is open. A subscription sent earlier would be
        // lost, because open() only starts the connection.
        runUntil([raw] { return !raw->frames.isEmpty(); }, 5000ms);
        raw->socket->sendTextMessage(QString::fromUtf8(
            dumpJson(Json{{"type", "chat.subscribe"}, {"chatId", toStd(chatId)}})));
        // The second frame is taken as the answer to the subscription, so events sent after this
        // return can reach the peer.
        runUntil([raw] { return raw->frames.size() >= 2; }, 5000ms);
        return peer;
    }

    // Sends to the two-person chat. The id is chosen by the test and becomes the message's id,
    // which lets later calls name the message without keeping the result.
    Message send(const QString &text, const QString &id, const QString &token) {
        return awaitTask(
            m_api->sendTextCanonical(chat, id, text, std::nullopt, std::nullopt, token));
    }

private Q_SLOTS:
    // The order follows the dependencies: the auth fake needs the backend, the hub needs both, and
    // the messages fake needs those three and the membership. User ids exist only once the
    // accounts are added, so the chats are filled after that.
    void init() {
        m_backend = std::make_unique<FakeBackend>();
        m_auth = std::make_unique<FakeAuthBackend>(*m_backend);
        m_hub = std::make_unique<FakeSocketHub>(*m_backend, *m_auth);
        m_auth->addDemoAccount(u"ann@velmorix.local"_s, u"pw"_s, u"Ann"_s, u"ws-1"_s);
        m_auth->addDemoAccount(u"bob@velmorix.local"_s, u"pw"_s, u"Bob"_s, u"ws-1"_s);
        m_auth->addDemoAccount(u"cy@velmorix.local"_s, u"pw"_s, u"Cy"_s, u"ws-1"_s);
        m_ann = m_auth->account(u"ann@velmorix.local"_s).userId;
        m_bob = m_auth->account(u"bob@velmorix.local"_s).userId;
        m_cy = m_auth->account(u"cy@velmorix.local"_s).userId;
        m_annToken = m_auth->issueSession(u"ann@velmorix.local"_s);
        m_bobToken = m_auth->issueSession(u"bob@velmorix.local"_s);
        m_cyToken = m_auth->issueSession(u"cy@velmorix.local"_s);
        // QtTest runs the test functions on one object, so the membership left by the previous
        // test has to be replaced by hand.
        m_members = StaticMembership();
        m_members.setChat(chat, {m_ann, m_bob}, true);
        m_members.setChat(group, {m_ann, m_bob, m_cy});
        m_messages =
            std::make_unique<FakeMessagesBackend>(*m_backend, *m_auth, m_members, m_hub.get());
        // The workspace must be the one the accounts were added to; subscribedPeer() sends the
        // same one in its own header.
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws-1"_s); });
        m_api = std::make_unique<MessagesApi>(m_backend->baseUrl(), m_client.get());
    }
    // Takes things down in the reverse order of init(), because the API holds a plain pointer to
    // the client, the messages fake holds one to the hub, and the fakes are built on the backend.
    void cleanup() {
        m_api.reset();
        m_client.reset();
        m_messages.reset();
        m_hub.reset();
        m_auth.reset();
        m_backend.reset();
    }

    void repeatedSendsAnswerTheFirstMessage() {
        const Message first = send(u"hi"_s, u"m-1"_s, m_annToken);
        const Message again = send(u"hi, changed"_s, u"m-1"_s, m_annToken);
        QCOMPARE(again.id, first.id);
        QCOMPARE(again.content.display(), u"hi"_s);
        // The repeat neither changes the stored text nor adds an event.
        QCOMPARE(m_messages->events(chat).size(), 1);
        // Keys are per sender: the same id from another user is another send
        // (the second message then carries Bob's own key).
        const Message older = awaitTask(
            m_api->sendText(chat, u"k"_s, u"a"_s, std::nullopt, std::nullopt, m_bobToken));
        const Message olderAgain = awaitTask(
            m_api->sendText(chat, u"k"_s, u"b"_s, std::nullopt, std::nullopt, m_bobToken));
        QCOMPARE(olderAgain.id, older.id);
        QCOMPARE(older.clientId, u"k"_s);
        // Four sends gave two messages, Ann's m-1 and Bob's k, so the sequence stands at 2.
        QCOMPARE(m_messages->chatSequence(chat), 2);
        // An outsider is told that the chat does not exist, not that access is denied.
        QCOMPARE(failureCode(m_api->history(chat, m_cyToken)), u"chat_not_found"_s);
    }

    // The five sends take sequences 1 to 5 and Bob's read mark takes 6. With a limit of 2 the
    // pages are id4 and id5, then id2 and id3 going back, then id4 and id5 again going forward.
    void historyPagesAndPeerReceipt() {
        for (int i = 1; i <= 5; ++i)
            send(u"m%1"_s.arg(i), u"id%1"_s.arg(i), m_annToken);
        (void)awaitTask(m_api->markRead(chat, 3, m_bobToken));
        const MessagePage newest = awaitTask(m_api->history(chat, m_annToken, {}, {}, 2));
        QCOMPARE(newest.messages.size(), 2u);
        QCOMPARE(newest.messages.back().id, u"id5"_s);
        // Nothing follows the newest page, so it has no cursor in that direction.
        QVERIFY(!newest.newerCursor);
        QCOMPARE(newest.chatSequence, 6); // five messages and Bob's read mark
        QVERIFY(newest.peerReceipt && newest.peerReceipt->lastReadSequence == 3);
        const MessagePage older =
            awaitTask(m_api->history(chat, m_annToken, newest.olderCursor, {}, 2));
        QCOMPARE(older.messages.front().id, u"id2"_s);
        const MessagePage newer =
            awaitTask(m_api->history(chat, m_annToken, older.newerCursor, {}, 2));
        QCOMPARE(newer.messages.front().id, u"id4"_s);
        // With a limit of 1, a window around a message holds just that message.
        const MessagePage around = awaitTask(m_api->history(chat, m_annToken, {}, u"id1"_s, 1));
        QCOMPARE(around.messages.size(), 1u);
        QCOMPARE(around.messages.front().id, u"id1"_s);
    }

    // A member misses one event on the socket and gets it back through sync, starting from a
    // cursor taken earlier.
    void syncBridgesAWithheldEvent() {
        auto bob = subscribedPeer(m_bobToken, chat);
        auto outsider = subscribedPeer(m_cyToken, chat); // not a member: hears nothing
        // The cursor is taken before the sends, so a sync from it has to return both of them.
        const QString cursor = awaitTask(m_api->history(chat, m_bobToken)).chatCursor.value();
        m_messages->withholdNextEvent(chat, 0);
        send(u"one"_s, u"a"_s, m_annToken);
        send(u"two"_s, u"b"_s, m_annToken);
        Peer *raw = bob.get();
        QVERIFY(runUntil([raw] { return !raw->sequencesOf(chat).isEmpty(); }, 5000ms));
        // Bob's socket gets only the second event. The gap before sequence 2 is what tells a
        // client to sync.
        QCOMPARE(bob->sequencesOf(chat), QList<std::int64_t>{2});
        QVERIFY(outsider->sequencesOf(chat).isEmpty());
        const ChatRecoveryPage page = awaitTask(m_api->sync(chat, cursor, m_bobToken));
        QCOMPARE(page.events.size(), 2u);
        QCOMPARE(page.events.front().sequence, 1);
        QCOMPARE(page.events.front().message()->id, u"a"_s);
        QVERIFY(!page.hasMore);

        // This refusal shows up as a sentence for the user and not as a code.
        QCOMPARE(failureCode(m_api->sync(chat, u"e:99"_s, m_bobToken)),
                 u"Не удалось догнать пропущенное"_s);
        // The same cursor worked a moment ago; after this call the answer asks the client to start
        // over.
        m_messages->requireReset(chat);
        QVERIFY(awaitTask(m_api->sync(chat, cursor, m_bobToken)).resetRequired);
    }

    // One message goes through the commands in turn, and each step relies on the state left by
    // those before it, so the order matters.
    void commandsAndTheirRefusals() {
        const Message sent = send(u"hello"_s, u"m"_s, m_annToken);
        // The expected revision 0 is correct here, which leaves authorship as the reason for the
        // refusal.
        QCOMPARE(failureCode(m_api->edit(chat, u"m"_s, u"e1"_s, 0, u"x"_s, {}, m_bobToken)),
                 u"message_not_editable"_s); // Bob's edit of Ann's message
        // Ann may edit, but she names revision 5 while the message is still at 0.
        QCOMPARE(failureCode(m_api->edit(chat, u"m"_s, u"e1"_s, 5, u"x"_s, {}, m_annToken)),
                 u"message_edit_conflict"_s);
        const Message edited =
            awaitTask(m_api->edit(chat, u"m"_s, u"e2"_s, 0, u"hey"_s, {}, m_annToken));
        QCOMPARE(edited.revision, 1);
        // Sends the same command id again with expected revision 0, although the message is now at
        // 1. It is answered as a repeat: no conflict, and the revision does not rise to 2.
        QCOMPARE(
            awaitTask(m_api->edit(chat, u"m"_s, u"e2"_s, 0, u"hey"_s, {}, m_annToken)).revision, 1);

        const MessageReactions thumbs =
            awaitTask(m_api->setReaction(chat, u"m"_s, u"👍"_s, m_bobToken));
        QCOMPARE(thumbs.currentUserReaction, u"👍"_s);
        const MessageReactions fire =
            awaitTask(m_api->setReaction(chat, u"m"_s, u"🔥"_s, m_bobToken));
        // The second reaction replaced the first; had both been kept there would be two counts.
        QCOMPARE(fire.counts.size(), 1u); // one reaction per user
        QCOMPARE(failureCode(m_api->setReaction(chat, u"m"_s, u"🦄"_s, m_bobToken)),
                 u"message_not_reactable"_s);
        const Json reactionEvent = m_messages->events(chat).back();
        // One event serves different readers, so it must not carry a field whose value depends on
        // who is reading.
        QVERIFY(!reactionEvent["data"]["reactions"].contains("currentUserReaction"));

        // Bob can pin a message that Ann wrote, and the pin shows up in Ann's list, so pins belong
        // to the chat and not to the user.
        QVERIFY(awaitTask(m_api->pin(chat, u"k1"_s, u"m"_s, m_bobToken)));
        QCOMPARE(awaitTask(m_api->pinnedMessages(chat, {}, m_annToken)).items.size(), 1u);
        awaitTask(m_api->unpin(chat, u"k2"_s, u"m"_s, m_bobToken));
        QVERIFY(awaitTask(m_api->pinnedMessages(chat, {}, m_annToken)).items.empty());

        QCOMPARE(awaitTask(m_api->markDelivered(chat, 2, m_bobToken)), 2);
        QCOMPARE(awaitTask(m_api->markDelivered(chat, 1, m_bobToken)), 2); // never goes down
        // A read mark beyond the chat's last sequence is refused and must leave the mark where it
        // was; the zero read count below relies on that.
        QCOMPARE(failureCode(m_api->markRead(chat, 999, m_bobToken)),
                 u"Отметка о прочтении опережает историю"_s);
        const ReceiptSummary receipts = awaitTask(m_api->receiptSummary(chat, u"m"_s, m_annToken));
        // The message has sequence 1, so Bob's delivered mark at 2 covers it.
        QCOMPARE(receipts.deliveredCount, 1);
        QCOMPARE(receipts.readCount, 0);
        QCOMPARE(failureCode(m_api->receiptSummary(chat, u"m"_s, m_bobToken)),
                 u"Это можно посмотреть только у своих сообщений"_s);

        QCOMPARE(failureCode(m_api->deleteMessage(chat, u"m"_s, m_bobToken)),
                 u"message_delete_forbidden"_s);
        const Message deleted = awaitTask(m_api->deleteMessage(chat, u"m"_s, m_annToken));
        QVERIFY(deleted.isDeleted());
        // After the deletion even the author's edit finds no message.
        QCOMPARE(failureCode(m_api->edit(chat, u"m"_s, u"e3"_s, 1, u"x"_s, {}, m_annToken)),
                 u"message_not_found"_s);
        QCOMPARE(
            failureCode(m_api->sendTextCanonical(chat, u"r"_s, u"x"_s, {}, u"nope"_s, m_annToken)),
            u"not_found"_s);
        Q_UNUSED(sent)
    }

    void searchAndLinkPreviews() {
        m_messages->addPage(u"demo"_s, u"Демо"_s, u"Страница для превью"_s);
        const QString link = m_messages->pageUrl(u"demo"_s).toString();
        const Message withLink = send(u"😀 смотри "_s + link + u"."_s, u"l"_s, m_annToken);
        const auto preview = linkPreviewOf(withLink.content);
        QVERIFY(preview);
        QCOMPARE(preview->title, u"Демо"_s);
        // In UTF-16 units, as QString counts, the link starts at 10: two for the emoji, one space,
        // six letters, one space. Counting code points would give 9, so the emoji reveals a
        // mismatch between the two sides.
        QCOMPARE(preview->start, findLinks(withLink.content.display()).front().start);
        const Message suppressed = awaitTask(m_api->sendTextCanonical(
            chat, u"s"_s, link, Json{{"version", 1}, {"suppressLinkPreview", true}}, {},
            m_annToken));
        // The same link without a preview: the flag sent along with the text turns it off.
        QVERIFY(!linkPreviewOf(suppressed.content));
        QCOMPARE(awaitTask(m_api->previewLink(m_annToken, link))->title, u"Демо"_s);
        // A page that was not added gives an empty result and not an error.
        QVERIFY(!awaitTask(m_api->previewLink(m_annToken, u"https://example.com/pages/demo"_s)));

        send(u"про Ёлку и ёлку"_s, u"q"_s, m_annToken);
        awaitTask(m_api->sendTextCanonical(group, u"g"_s, u"ёлка"_s, {}, {}, m_annToken));
        const MessageSearchPage inChat = awaitTask(m_api->search(chat, u"ёлку"_s, m_annToken));
        QCOMPARE(inChat.results.size(), 1u);
        // Ranges are half-open: in "про Ёлку и ёлку" the first match covers characters 4 to 7 and
        // the second 11 to 14. The capital Ё matches too, so case is ignored.
        QCOMPARE(inChat.results.front().snippet.highlights,
                 (std::vector<SnippetHighlight>{{4, 8}, {11, 15}}));
        // Without a chat the search covers the caller's own chats. Ann is in both and gets two
        // hits; Cy is only in the group and gets one.
        QCOMPARE(awaitTask(m_api->search(std::nullopt, u"ёлк"_s, m_annToken)).results.size(), 2u);
        QCOMPARE(awaitTask(m_api->search(std::nullopt, u"ёлк"_s, m_cyToken)).results.size(), 1u);
        QCOMPARE(failureCode(m_api->search(chat, u"x"_s, m_annToken, u"bad"_s)),
                 u"invalid_cursor"_s);
    }

    void attachmentsComeFromTheUploads() {
        // Declared before the uploads fake, so the folder is removed after that fake is gone.
        QTemporaryDir folder;
        FakeUploadsBackend uploads(
            *m_backend, [this](const RecordedRequest &r) { return m_auth->accountOf(r); },
            folder.path());
        // The callback refers to a local object, so it must not be called after this test returns;
        // cleanup() then drops the messages fake that holds it.
        m_messages->attachments = [&uploads](const QString &account, const QString &id) {
            return uploads.attachmentFor(account, id);
        };
        const QString file =
            uploads.addFile(u"ann@velmorix.local"_s, u"plan.png"_s, u"image/png"_s, "png bytes");
        const Message sent = awaitTask(
            m_api->sendAttachmentCanonical(chat, u"f"_s, file, u"image"_s, std::nullopt,
                                           u" план "_s, std::nullopt, std::nullopt, m_annToken));
        QVERIFY(sent.content.isAttachment());
        QCOMPARE(sent.content.version(), 2);
        // The blanks around the caption were trimmed.
        QCOMPARE(sent.content.caption()->text, u"план"_s);
        // The send names only the upload's id, so the file name must come from the uploads fake.
        QVERIFY(sent.content.data().value("fileName", "") == "plan.png");
        // Another user's upload is as unknown as a made-up id.
        QCOMPARE(failureCode(m_api->sendAttachmentCanonical(chat, u"g"_s, file, u"image"_s, {}, {},
                                                            {}, {}, m_bobToken)),
                 u"attachment_not_found"_s);
    }

    // Replaces the hub and the messages fake while the backend and the auth fake stay, so the
    // tokens and user ids remain valid across the restart.
    void stateSurvivesARestart() {
        send(u"one"_s, u"a"_s, m_annToken);
        awaitTask(m_api->setReaction(chat, u"a"_s, u"👍"_s, m_bobToken));
        const Json saved = m_messages->snapshot();
        // The old fake goes first because it points to the hub that is replaced below. Its routes
        // are then cleared to make room for those of the new fakes.
        m_messages.reset();
        m_backend->clearRoutes();
        m_hub = std::make_unique<FakeSocketHub>(*m_backend, *m_auth);
        m_messages =
            std::make_unique<FakeMessagesBackend>(*m_backend, *m_auth, m_members, m_hub.get());
        m_messages->restore(saved);
        const MessagePage page = awaitTask(m_api->history(chat, m_annToken));
        QCOMPARE(page.messages.size(), 1u);
        QCOMPARE(page.messages.front().reactions->counts.size(), 1u);
        // The repeat is still known, and sequences go on.
        QCOMPARE(send(u"again"_s, u"a"_s, m_annToken).content.display(), u"one"_s);
        // The first message took sequence 1 and the reaction 2; the repeat took none, so the next
        // message gets 3.
        QCOMPARE(send(u"two"_s, u"b"_s, m_annToken).sequence, 3);
        // A snapshot of the wrong shape is refused, and the state restored before it stays in
        // place.
        QVERIFY_THROWS_EXCEPTION(FormatException, m_messages->restore(Json{{"chats", 1}}));
        QCOMPARE(m_messages->chatSequence(chat), 3);
    }
};

QTEST_GUILESS_MAIN(TestMessagesBackend)
#include "test_messages_backend.moc"
