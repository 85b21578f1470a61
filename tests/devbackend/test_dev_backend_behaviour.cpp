// What the dev backend tells two people side by side, as the client's server
// does: reads move the reader's row, a deleted last message leaves the
// row's preview, joins are system notices the client words itself, rows
// read in Russian, a group's row carries its gazebo, gazebo invitations
// land in the chat, profile photos are taken and new workspaces have a
// Russian name.

#include "dev_links.h"

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_gazebos_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_people_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_uploads_backend.h"
#include "support/await_task.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// The accounts below are all added to this workspace, and `request()` names it in a header on
// every call.
const QString workspace = u"ws-demo"_s;
const QString annaEmail = u"anna@example.org"_s;
const QString borisEmail = u"boris@example.org"_s;
const QString veraEmail = u"vera@example.org"_s;

// A reply that never arrived leaves the status at 0, so a status check fails on it. The body stays
// unset unless the reply was JSON.
struct Answer {
    int status = 0;
    Json body;
};

// The fakes linked as the dev backend links them.
struct World {
    // Member order is part of the wiring: later fakes take references to earlier ones, and
    // `uploads` needs the directory's path, so each must be constructed after what it uses.
    QTemporaryDir dir;
    test::FakeBackend http;
    test::FakeAuthBackend auth{http};
    test::FakeChatsBackend chats{http, auth};
    test::FakeSocketHub hub{http, auth};
    test::ChatsMembership membership{chats};
    test::FakeMessagesBackend messages{http, auth, membership, &hub};
    // The lambda captures `this`, as do the callbacks set in the constructor, so a World has to
    // stay where it was built.
    test::FakeUploadsBackend uploads{
        http, [this](const test::RecordedRequest &r) { return auth.accountOf(r); }, dir.path()};
    test::FakePeopleBackend people{http, auth, &hub, &chats};
    test::FakeGazebosBackend gazebos{http, auth, hub};
    QNetworkAccessManager network;
    // What each account's sockets would be told, by user id.
    QHash<QString, QList<Json>> told;
    // The user ids handed out for the accounts; chats, rows and `told` go by these, while requests
    // sign in by email.
    QString anna, boris, vera;

    World() {
        anna = auth.addDemoAccount(annaEmail, u"pw"_s, u"Анна"_s, workspace);
        boris = auth.addDemoAccount(borisEmail, u"pw"_s, u"Борис"_s, workspace);
        vera = auth.addDemoAccount(veraEmail, u"pw"_s, u"Вера"_s, workspace);
        // Events are recorded per user instead of being read from a socket, so a test can ask who
        // was told and in what order.
        chats.onAccountEvent = [this](const QString &userId, const QString &, const Json &event) {
            told[userId].append(event);
        };
        // Lets the messages fake look up an upload by account and id when a message carries an
        // attachment; without this link it would have no way to reach the uploads.
        messages.attachments = [this](const QString &account, const QString &id) {
            return uploads.attachmentFor(account, id);
        };
        // The same linking functions as the dev backend's are called here, so the tests on gazebos
        // and profile photos exercise that code and not a copy of it.
        demo::linkGazebos(chats, messages, gazebos);
        demo::acceptProfilePhotos(people, uploads);
    }

    // Makes one blocking HTTP round trip to the fake backend. An email signs the call in with a
    // newly issued session; an empty one sends no Authorization header, as signing in itself
    // needs.
    Answer request(const QByteArray &method, const QString &path, const QString &email,
                   const Json &body = Json::object()) {
        QNetworkRequest request(http.baseUrl().resolved(QUrl(path)));
        if (!email.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + auth.issueSession(email).toUtf8());
        request.setRawHeader("X-Workspace-Id", workspace.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        std::unique_ptr<QNetworkReply> reply(
            network.sendCustomRequest(request, method, method == "GET" ? "" : dumpJson(body)));
        // The spy is set up before the finished check, so the signal cannot slip by in between.
        // Waiting runs the event loop, which the reply needs to arrive, for at most five seconds.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(5000);
        const QByteArray text = reply->readAll();
        Json json;
        // Other content, such as a downloaded file, is not handed to the parser.
        if (reply->header(QNetworkRequest::ContentTypeHeader).toString().contains(u"json"_s))
            json = parseJson(text);
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), json};
    }

    Json row(const QString &chatId, const QString &userId) const {
        // The chat must exist, as the lookup is dereferenced unchecked. The row is worked out for
        // one user: unread count and receipt differ between the members of a chat.
        return chats.rowFor(*chats.chat(chatId), userId);
    }
    // The rows of the chat that the user was told of, oldest first.
    QList<Json> rowsTold(const QString &userId, const QString &chatId) const {
        QList<Json> rows;
        // An upsert for another chat is passed over by its item id, so a user's other rows do not
        // disturb the counts.
        for (const Json &event : told.value(userId))
            if (stringField(event, "type") == u"chat.list_item.upserted" &&
                event["data"]["item"].value("id", std::string()) == toStd(chatId))
                rows.append(event["data"]["item"]);
        return rows;
    }
    QList<Json> messagesOf(const QString &chatId) const {
        // Built from the creation events in the log, so `last()` is the message most recently
        // posted, whether by a person or by the backend itself.
        QList<Json> found;
        for (const Json &event : messages.events(chatId))
            if (stringField(event, "type") == u"message.created")
                found.append(event["data"]["message"]);
        return found;
    }
};

// Json has no test printer: compared and shown as text.
#define QCOMPARE_JSON(actual, expected)                                                            \
    QCOMPARE(QString::fromUtf8(dumpJson(actual)), QString::fromUtf8(dumpJson(Json(expected))))

// The 64-bit default makes the value come back as 64-bit too; a message without a sequence gives
// 0.
std::int64_t sequenceOf(const Json &message) {
    return message.value("sequence", std::int64_t(0));
}

} // namespace

// Every test builds its own World, so accounts, messages and recorded events do not carry over
// from one to the next.
class TestDevBackendBehaviour : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Boris writes three messages and Anna reports reading the first, then the third, then the
    // first again. Her unread count goes 3, 2, 0 and stays at 0.
    void readingMovesTheReadersRowAndTellsThem() {
        World world;
        const QString chat = world.chats.ensureDirect(workspace, world.anna, world.boris);
        const Json first = world.messages.post(chat, world.boris, u"Привет"_s);
        world.messages.post(chat, world.boris, u"Ты тут?"_s);
        const Json third = world.messages.post(chat, world.boris, u"Ау"_s);
        QCOMPARE_JSON(world.row(chat, world.anna)["unreadCount"], 3);
        // Posting has already told people of rows; clearing that lets the next checks count only
        // what the read report causes.
        world.told.clear();

        // The report names the last sequence read, not a number of messages: reading up to the
        // first of three leaves two unread.
        Answer answer = world.request("POST", u"/v1/chats/"_s + chat + u"/read"_s, annaEmail,
                                      Json{{"sequence", sequenceOf(first)}});
        QCOMPARE(answer.status, 200);
        QCOMPARE_JSON(answer.body["readState"]["unreadCount"], 2);
        Json row = world.row(chat, world.anna);
        QCOMPARE_JSON(row["lastReadSequence"], sequenceOf(first));
        QCOMPARE_JSON(row["unreadCount"], 2);
        // Only the reader hears of it, with the row as it now stands.
        QCOMPARE(world.rowsTold(world.anna, chat).size(), 1);
        QCOMPARE_JSON(world.rowsTold(world.anna, chat).last()["unreadCount"], 2);
        // Boris is not told, because his row shows the third message, whose receipt has not
        // changed.
        QVERIFY(world.rowsTold(world.boris, chat).isEmpty());

        // The writer's last message is not read yet.
        QCOMPARE_JSON(world.row(chat, world.boris)["lastMessage"]["receipt"], "sent");
        // The receipt belongs to the writer's view; the reader's row has no such key at all, not
        // even an empty one.
        QVERIFY(!world.row(chat, world.anna)["lastMessage"].contains("receipt"));

        answer = world.request("POST", u"/v1/chats/"_s + chat + u"/read"_s, annaEmail,
                               Json{{"sequence", sequenceOf(third)}});
        QCOMPARE_JSON(answer.body["readState"]["unreadCount"], 0);
        row = world.row(chat, world.anna);
        QCOMPARE_JSON(row["lastReadSequence"], sequenceOf(third));
        QCOMPARE_JSON(row["unreadCount"], 0);
        QCOMPARE_JSON(world.rowsTold(world.anna, chat).last()["unreadCount"], 0);
        // Read up to the last message: its writer hears that it was read.
        QCOMPARE_JSON(world.row(chat, world.boris)["lastMessage"]["receipt"], "read");
        QCOMPARE_JSON(world.rowsTold(world.boris, chat).last()["lastMessage"]["receipt"], "read");

        // An older report changes nothing and tells nobody.
        world.told.clear();
        // The read position only moves forward: a late report for the first message still gets
        // 200, yet the position stays at the third.
        answer = world.request("POST", u"/v1/chats/"_s + chat + u"/read"_s, annaEmail,
                               Json{{"sequence", sequenceOf(first)}});
        QCOMPARE(answer.status, 200);
        QCOMPARE_JSON(world.row(chat, world.anna)["lastReadSequence"], sequenceOf(third));
        QVERIFY(world.rowsTold(world.anna, chat).isEmpty());
        // The writer's own row was never unread.
        QCOMPARE_JSON(world.row(chat, world.boris)["unreadCount"], 0);
    }

    void aDeletedOrEditedLastMessageLeavesTheRowsPreview() {
        World world;
        const QString chat = world.chats.ensureDirect(workspace, world.anna, world.boris);
        const Json older = world.messages.post(chat, world.anna, u"Первое"_s);
        const Json last = world.messages.post(chat, world.anna, u"Секрет"_s);
        world.told.clear();

        // An older message going leaves the row alone.
        const QString base = u"/v1/chats/"_s + chat + u"/messages/"_s;
        // The row shows the last message, so deleting an earlier one succeeds without a row event
        // for Boris.
        QCOMPARE(world.request("DELETE", base + fromStd(older["id"].get<std::string>()), annaEmail)
                     .status,
                 200);
        QVERIFY(world.rowsTold(world.boris, chat).isEmpty());

        // The edit names the revision it was made against; 0 is accepted for a message that has
        // not been edited yet.
        QCOMPARE(world
                     .request("PATCH", base + fromStd(last["id"].get<std::string>()), annaEmail,
                              Json{{"editId", "edit-1"},
                                   {"expectedRevision", 0},
                                   {"content", {{"type", "text"}, {"data", {{"text", "Тайна"}}}}}})
                     .status,
                 200);
        // The row as computed now and the row last sent out are both checked, so someone who
        // reloads and someone who only listens see the same preview.
        QCOMPARE_JSON(world.row(chat, world.boris)["lastMessage"]["preview"], "Тайна");
        QCOMPARE_JSON(world.rowsTold(world.boris, chat).last()["lastMessage"]["preview"], "Тайна");

        QCOMPARE(world.request("DELETE", base + fromStd(last["id"].get<std::string>()), annaEmail)
                     .status,
                 200);
        // The writer's row changes as well as the other person's. The preview is a fixed English
        // text, and the edited words must be gone from both.
        for (const QString &userId : {world.anna, world.boris}) {
            QCOMPARE_JSON(world.row(chat, userId)["lastMessage"]["preview"], "Message deleted");
            QCOMPARE_JSON(world.rowsTold(userId, chat).last()["lastMessage"]["preview"],
                          "Message deleted");
        }
    }

    void aJoinIsASystemNoticeTheClientWordsItself() {
        World world;
        // Vera is left out of the group at first, so that adding her is what produces the notice.
        const QString group =
            world.chats.createGroup(workspace, world.anna, u"Команда"_s, {world.boris});
        QVERIFY(world.chats.addMember(group, world.vera));
        const Json notice = world.messagesOf(group).last();
        // An empty sender marks the message as the backend's own; the row repeats this below.
        QCOMPARE_JSON(notice["senderId"], "");
        QCOMPARE_JSON(notice["content"]["type"], "system");
        const Json data = notice["content"]["data"];
        QCOMPARE_JSON(data["event"], "member_added");
        // Actor and subject are the same person here, which is what makes it a join and not one
        // member adding another.
        QCOMPARE_JSON(data["actor"]["userId"], toStd(world.vera));
        QCOMPARE_JSON(data["subject"]["userId"], toStd(world.vera));
        QCOMPARE_JSON(data["subject"]["displayName"], "Вера");
        // The row's preview is the English form the client renders in Russian.
        const Json row = world.row(group, world.anna);
        QCOMPARE_JSON(row["lastMessage"]["preview"], "Вера joined the group");
        QCOMPARE_JSON(row["lastMessage"]["senderId"], "");
        // The notice takes a sequence of its own and moves the row's last sequence on, even though
        // it leaves the unread count at 0.
        QCOMPARE_JSON(row["lastSequence"], sequenceOf(notice));
        // A notice is nobody's unread message.
        QCOMPARE_JSON(row["unreadCount"], 0);
    }

    void attachmentRowsReadInRussian_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("preview");
        QTest::newRow("picture") << u"image"_s << u"a.png"_s << QString() << u"Фото"_s;
        QTest::newRow("video") << u"video"_s << u"a.mp4"_s << QString() << u"Видео"_s;
        // The caption is trimmed and set after the type's word: " Море " on a video gives "Видео ·
        // Море".
        QTest::newRow("video with caption")
            << u"video"_s << u"a.mp4"_s << u" Море "_s << u"Видео · Море"_s;
        QTest::newRow("file") << u"file"_s << u"отчёт.pdf"_s << QString() << u"отчёт.pdf"_s;
        // A file shows its name, and the general word stands in only when the name is empty.
        QTest::newRow("file without a name") << u"file"_s << QString() << QString() << u"Файл"_s;
    }
    void attachmentRowsReadInRussian() {
        QFETCH(QString, type);
        QFETCH(QString, fileName);
        QFETCH(QString, caption);
        QFETCH(QString, preview);
        World world;
        const QString chat = world.chats.ensureDirect(workspace, world.anna, world.boris);
        // The upload's MIME type has to agree with the message type, so it is derived from it;
        // anything but image and video is sent as a PDF.
        const QString mime = type == u"image"   ? u"image/png"_s
                             : type == u"video" ? u"video/mp4"_s
                                                : u"application/pdf"_s;
        // Uploaded by Anna because she also sends the message, and attachments are looked up by
        // the sending account.
        const QString id = world.uploads.addFile(annaEmail, fileName, mime, "bytes");
        // The caption key is added only when there is one, and the content version sent below goes
        // from 1 to 2 with it.
        Json data = {{"attachmentId", toStd(id)}};
        if (!caption.isEmpty())
            data["caption"] = {{"text", toStd(caption)}};
        // As the client sends it: an English fallback.
        const Answer sent =
            world.request("POST", u"/v1/chats/"_s + chat + u"/messages"_s, annaEmail,
                          Json{{"clientId", "c-1"},
                               {"content",
                                {{"type", toStd(type)},
                                 {"version", caption.isEmpty() ? 1 : 2},
                                 {"data", data},
                                 {"fallback", type == u"video" ? "Video" : "Photo"}}}});
        QCOMPARE(sent.status, 201);
        // The preview must come from the attachment and not from the fallback: the PDF is sent
        // with "Photo" and still has to read "отчёт.pdf".
        QCOMPARE_JSON(world.row(chat, world.boris)["lastMessage"]["preview"], toStd(preview));
    }

    void aGroupsRowCarriesItsGazebo() {
        World world;
        const QString group =
            world.chats.createGroup(workspace, world.anna, u"Команда"_s, {world.boris});
        // A direct chat of the same two people, to show that the gazebo goes to the group's row
        // alone.
        const QString direct = world.chats.ensureDirect(workspace, world.anna, world.boris);
        const QString gazebo = world.gazebos.addGroupGazebo(workspace, group, u"Команда"_s);
        QCOMPARE_JSON(world.row(group, world.boris)["gazebo"]["id"], toStd(gazebo));
        QCOMPARE_JSON(world.row(group, world.boris)["gazebo"]["chatId"], toStd(group));
        QVERIFY(!world.row(direct, world.boris).contains("gazebo"));
        const Answer list = world.request("GET", u"/v1/chats/"_s + group, borisEmail);
        QCOMPARE(list.status, 200);
        // Searching the reply's text for the id leaves open where in the body the gazebo sits; the
        // exact shape is checked on the row above.
        QVERIFY(dumpJson(list.body).contains(gazebo.toUtf8()));
    }

    void aGazeboInvitationLandsInTheDirectChat() {
        World world;
        // This gazebo belongs to no group, and Anna and Boris have no direct chat yet, so the
        // invitation has to open one.
        const QString hall = world.gazebos.addGazebo(workspace, u"Холл"_s);
        const Answer answer =
            world.request("POST", u"/v1/gazebos/"_s + hall + u"/invitations"_s, annaEmail,
                          Json{{"commandId", "cmd-1"}, {"recipientId", toStd(world.boris)}});
        QCOMPARE(answer.status, 201);
        const Json invitation = answer.body["invitation"];
        const QString chat = fromStd(invitation["chatId"].get<std::string>());
        // The chat named in the answer must be the pair's ordinary direct chat, not one made just
        // for the invitation.
        QCOMPARE(chat, *world.chats.directChatOf(workspace, world.anna, world.boris));
        const Json message = world.messagesOf(chat).last();
        // Invitation and message point at each other: the invitation holds the message's id, and
        // the message's content holds the invitation's.
        QCOMPARE_JSON(message["id"], invitation["messageId"]);
        QCOMPARE_JSON(message["senderId"], toStd(world.anna));
        QCOMPARE_JSON(message["content"]["type"], "gazebo_invitation");
        QCOMPARE_JSON(message["content"]["data"]["invitationId"], invitation["id"]);
        QCOMPARE_JSON(message["content"]["data"]["gazeboTitle"], "Холл");
        const Json row = world.row(chat, world.boris);
        QCOMPARE_JSON(row["lastMessage"]["preview"], "Приглашение в беседку «Холл»");
        // Unlike a join notice, an invitation has a sender and counts as unread for the person
        // invited.
        QCOMPARE_JSON(row["unreadCount"], 1);
        QVERIFY(!world.rowsTold(world.boris, chat).isEmpty());
    }

    void aProfilePhotoIsTakenFromTheOwnersUpload() {
        World world;
        const QString mine = world.uploads.addFile(annaEmail, u"me.png"_s, u"image/png"_s, "png");
        const QString theirs = world.uploads.addFile(borisEmail, u"b.png"_s, u"image/png"_s, "png");
        const QString document =
            world.uploads.addFile(annaEmail, u"cv.pdf"_s, u"application/pdf"_s, "pdf");
        // Someone else's picture, Anna's own file that is not a picture, and an id that does not
        // exist are all refused with the same status and code.
        for (const QString &id : {theirs, document, u"unknown"_s}) {
            const Answer refused =
                world.request("PATCH", u"/v1/profile"_s, annaEmail,
                              Json{{"expectedVersion", 1}, {"avatarAttachmentId", toStd(id)}});
            QCOMPARE(refused.status, 404);
            QCOMPARE_JSON(refused.body["error"]["code"], "profile_avatar_unavailable");
        }
        // Version 1 is still the expected one, so the three refusals above must have left the
        // profile's version alone.
        const Answer taken =
            world.request("PATCH", u"/v1/profile"_s, annaEmail,
                          Json{{"expectedVersion", 1}, {"avatarAttachmentId", toStd(mine)}});
        QCOMPARE(taken.status, 200);
        // A missing URL becomes an empty string, so the comparison below fails cleanly instead of
        // reading an empty optional.
        const QString url = world.people.profileOf(world.anna).avatarUrl.value_or(QString());
        QCOMPARE(url, u"/v1/attachments/"_s + mine + u"/download"_s);
        QVERIFY(dumpJson(taken.body).contains(url.toUtf8()));
        // Others see it, and it downloads.
        const Answer picture = world.request("GET", url, borisEmail);
        // Boris fetches the same URL the profile carries, although the upload is Anna's: being her
        // profile photo is what opens it to him.
        QCOMPARE(picture.status, 200);
        // Null takes it away again.
        const Answer removed =
            world.request("PATCH", u"/v1/profile"_s, annaEmail,
                          Json{{"expectedVersion", world.people.profileOf(world.anna).version},
                               {"avatarAttachmentId", nullptr}});
        // Compared before the status, so that a refusal prints the error itself and not just a
        // number. Without an error the default is null, which matches.
        QCOMPARE_JSON(removed.body.value("error", Json()), nullptr);
        QCOMPARE(removed.status, 200);
        // Removal leaves the optional unset, not holding an empty string.
        QVERIFY(!world.people.profileOf(world.anna).avatarUrl);
    }

    void aNewAccountsWorkspaceHasARussianName() {
        World world;
        // The token must be known to the fake before the request, which then signs in with it
        // alone: no email is passed, so no session is sent.
        world.auth.addGoogleIdentity(u"id-token"_s, u"new@example.org"_s);
        const Answer answer =
            world.request("POST", u"/v1/auth/google"_s, QString(), Json{{"idToken", "id-token"}});
        QCOMPARE(answer.status, 200);
        const auto &workspaces = world.auth.account(u"new@example.org"_s).workspaces;
        // The first sign-in creates exactly one workspace; the size is checked before `first()`,
        // which needs a list that is not empty.
        QCOMPARE(workspaces.size(), 1);
        QCOMPARE(workspaces.first().name, u"Моя команда"_s);
    }
};

// The requests need an event loop but no window, so a core application will do.
QTEST_GUILESS_MAIN(TestDevBackendBehaviour)
#include "test_dev_backend_behaviour.moc"
