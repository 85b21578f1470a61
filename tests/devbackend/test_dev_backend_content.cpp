// The dev backend's showcase of message content: every kind seeded once,
// and the images it serves itself.

#include "demo_content_data.h"
#include "demo_data.h"

#include "core/json.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_gifs_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_uploads_backend.h"
#include "fakes/fake_workspaces_backend.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

// Runs the demo seeding and the fake servers in one process and checks what a client would get
// from them. Each test builds its own fakes around one FakeBackend, later ones taking earlier ones
// as arguments, so no test depends on what another left behind. The first test seeds directly and
// reads the stored message events, while the other two go over HTTP and let a signal spy run the
// event loop until the reply is finished. Accounts and chats must be loaded before content is
// seeded or a GIF is sent.
class TestDevBackendContent : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showcaseHoldsEveryKindOnce() {
        QTemporaryDir dir;
        test::FakeBackend http;
        test::FakeAuthBackend auth{http};
        test::FakeWorkspacesBackend workspaces{http, auth};
        test::FakeChatsBackend chats{http, auth};
        test::FakeSocketHub hub{http, auth};
        test::ChatsMembership membership{chats};
        test::FakeMessagesBackend messages{http, auth, membership, &hub};
        // The callback holds auth by reference, so auth has to be declared earlier and thereby
        // destroyed later than uploads.
        test::FakeUploadsBackend uploads{
            http, [&auth](const test::RecordedRequest &r) { return auth.accountOf(r); },
            dir.filePath(u"uploads"_s)};
        QVERIFY(demo::loadDemoState(Json::object(), auth, workspaces, chats));
        QVERIFY(demo::seedContentDemo(auth, chats, messages, uploads, http));
        // A second run must report that it added nothing; the exact counts below would not hold if
        // the content were seeded twice.
        QVERIFY(!demo::seedContentDemo(auth, chats, messages, uploads, http));

        QString showcase;
        // The chat id is only known at run time, so the chat is looked up by its title.
        for (const auto &chat : chats.chatsIn(demo::workspaceId))
            if (chat.title == u"Витрина сообщений"_s)
                showcase = chat.id;
        QVERIFY(!showcase.isEmpty());

        QMap<QString, int> kinds;
        QSet<QString> groups;
        // Events that carry no message are skipped, so the counts cover messages alone.
        for (const Json &event : messages.events(showcase)) {
            const Json *data = findField(event, "data");
            const Json *message = data ? findField(*data, "message") : nullptr;
            if (!message)
                continue;
            const Json &content = message->at("content");
            kinds[fromStd(content.value("type", std::string()))] += 1;
            // A set folds the pictures of one album into one entry: three messages sharing a
            // groupId add a single name.
            if (const Json *group = findField(content.at("data"), "groupId"))
                groups.insert(fromStd(group->get<std::string>()));
        }
        // Adds up to 12 image messages. These counts are exact, while text has only a lower bound,
        // so another text message in the showcase passes but another image means changing the sum.
        QCOMPARE(kinds.value(u"image"_s), 2 + 3 + 6 + 1);
        QCOMPARE(kinds.value(u"file"_s), 2);
        QCOMPARE(kinds.value(u"gif"_s), 1);
        QCOMPARE(kinds.value(u"snippet"_s), 1);
        QCOMPARE(kinds.value(u"system"_s), 1);
        QVERIFY(kinds.value(u"text"_s) >= 7);
        QCOMPARE(groups, (QSet<QString>{u"album-three"_s, u"album-six"_s, u"album-mixed"_s}));
    }

    // A GIF picked in the panel and sent shows the picture the panel showed.
    void aSentGifNamesAPictureThisBackendServes() {
        test::FakeBackend http;
        test::FakeAuthBackend auth{http};
        test::FakeWorkspacesBackend workspaces{http, auth};
        test::FakeChatsBackend chats{http, auth};
        test::ChatsMembership membership{chats};
        test::FakeMessagesBackend messages{http, auth, membership};
        test::FakeGifsBackend gifs{http, [&auth](const test::RecordedRequest &r) {
                                       return auth.accountOf(r);
                                   }};
        // Has to come before the first send: the request names only a provider and an assetId, so
        // the width, height and mediaUrl checked below must be filled in by the backend.
        gifs.serveSentGifs(messages);
        QVERIFY(demo::loadDemoState(Json::object(), auth, workspaces, chats));
        const QString chatId = *chats.directChatOf(demo::workspaceId,
                                                   auth.account(demo::demoEmail).userId,
                                                   auth.account(demo::colleagueEmail).userId);
        const QString token = auth.issueSession(demo::demoEmail);
        QNetworkAccessManager network;
        // A null body makes this a GET, any other a POST. If no answer comes within five seconds
        // the status attribute is unset and reads as 0, which fails the caller's comparison.
        const auto exchange = [&](QNetworkRequest request, const QByteArray *body) {
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
            request.setRawHeader("X-Workspace-Id", demo::workspaceId.toUtf8());
            request.setRawHeader("Content-Type", "application/json");
            std::unique_ptr<QNetworkReply> reply(body ? network.post(request, *body)
                                                      : network.get(request));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            finished.wait(5000);
            return std::pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                             reply->readAll());
        };
        const auto send = [&](const QString &assetId) {
            QUrl url = http.baseUrl();
            url.setPath(u"/v1/chats/"_s + chatId + u"/messages"_s);
            // Nested pairs whose first element is a string become JSON objects. The clientId is
            // built from the asset id, so the two sends below carry different ones.
            const QByteArray body = QByteArray::fromStdString(
                Json{{"clientId", toStd(u"gif-send-"_s + assetId)},
                     {"content",
                      {{"type", "gif"},
                       {"version", 1},
                       {"data", {{"provider", "klipy"}, {"assetId", toStd(assetId)}}}}}}
                    .dump());
            return exchange(QNetworkRequest(url), &body);
        };

        const auto &picked = gifs.library().at(2);
        const auto [status, answer] = send(picked.assetId);
        QCOMPARE(status, 201);
        const Json data = Json::parse(answer.toStdString())["message"]["content"]["data"];
        // A missing field reads as 0 and so fails against the picture's real size.
        QCOMPARE(data.value("width", 0), picked.width);
        QCOMPARE(data.value("height", 0), picked.height);
        const auto [mediaStatus, media] =
            exchange(QNetworkRequest(QUrl(fromStd(data.value("mediaUrl", std::string())))), nullptr);
        QCOMPARE(mediaStatus, 200);
        QCOMPARE(media, picked.media);
        // Decodes the bytes as well, because the comparisons above only match the announced
        // numbers with the library's own and never look at the picture.
        QCOMPARE(QImage::fromData(media).size(), QSize(picked.width, picked.height));

        QCOMPARE(send(u"no-such-gif"_s).first, 400);
    }

    void servesItsOwnMedia() {
        test::FakeBackend http;
        demo::addDemoMedia(http);
        QNetworkAccessManager network;
        for (const char *name : {"wave.gif", "preview.png"}) {
            QUrl url = http.baseUrl();
            url.setPath(u"/demo-media/"_s + QString::fromLatin1(name));
            std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            QVERIFY(finished.wait(5000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            QBuffer buffer;
            // The buffer is left closed, since QImageReader opens its device itself, and it must
            // outlive the reader.
            buffer.setData(reply->readAll());
            QImageReader reader(&buffer);
            QVERIFY2(reader.canRead(), name);
            if (QByteArray(name) == "wave.gif") {
                QCOMPARE(reader.format(), QByteArray("gif"));
                QCOMPARE(reader.imageCount(), 12);
                // Each read() moves on to the next frame, so all 12 are decoded; a good header
                // followed by a broken later frame still fails, with the reader's own error text.
                for (int frame = 0; frame < 12; ++frame) {
                    const QImage image = reader.read();
                    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
                    QCOMPARE(image.size(), QSize(160, 90));
                }
            }
        }
    }
};

// Creates the application object that the network classes and the event loop need, then runs every
// private slot as a test.
QTEST_MAIN(TestDevBackendContent)
#include "test_dev_backend_content.moc"
