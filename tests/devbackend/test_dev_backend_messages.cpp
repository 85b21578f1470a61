// The dev backend's conversations: seeded once with the demo history, kept in
// the state file, and going on where they stopped after a restart.

#include "demo_composer.h"
#include "demo_data.h"
#include "demo_history.h"
#include "dev_backend_store.h"

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_workspaces_backend.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// Checks that seeded conversations are written to a store once and continue from there after a
// restart. load() fills the fakes from the store or seeds them, and returns true if it seeded
// anything; save() writes the state as a whole but the messages only as the rows changed since the
// last take. The tests cover that round trip, a link preview whose picture is really served, and a
// longer history with a quote of a purged message.
struct DevBackend {
    test::FakeBackend http;
    test::FakeAuthBackend auth{http};
    test::FakeWorkspacesBackend workspaces{http, auth};
    test::FakeChatsBackend chats{http, auth};
    test::FakeSocketHub hub{http, auth};
    test::ChatsMembership membership{chats};
    test::FakeMessagesBackend messages{http, auth, membership, &hub};

    bool load(DevBackendStore &store) {
        // The pages are registered on each start, before the messages that may link to them.
        demo::addDemoPages(messages);
        const bool seeded = demo::loadDemoState(store.load(), auth, workspaces, chats);
        // The message loading is the left operand, so it runs even when the state was just seeded.
        // It needs the accounts and chats from the line above.
        return demo::loadDemoMessages(store.loadRows(), auth, chats, messages) || seeded;
    }
    void save(DevBackendStore &store) {
        store.save(demo::snapshotOf(auth, workspaces, chats));
        // Taking the rows also clears them, so rows taken and not applied here would be missing
        // from the file.
        store.applyRows(messages.takeChangedRows());
    }
    QString team() {
        for (const auto &chat : chats.chatsIn(demo::workspaceId))
            if (chat.type == u"group" && chat.title == u"Команда")
                return chat.id;
        return {};
    }
    QString direct() {
        // Dereferenced without a check: both demo accounts and their direct chat must exist, so
        // load() comes first.
        return *chats.directChatOf(demo::workspaceId, auth.account(demo::demoEmail).userId,
                                   auth.account(demo::colleagueEmail).userId);
    }
};

} // namespace

class TestDevBackendMessages : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void seededHistorySurvivesARestart() {
        const QString path = m_dir.filePath(u"state.db"_s);
        QList<Json> events;
        QString chatId;
        {
            DevBackendStore store(path);
            DevBackend backend;
            QVERIFY(backend.load(store));
            chatId = backend.direct();
            events = backend.messages.events(chatId);
            QVERIFY(events.size() >= 4); // three messages and a reaction
            // The third event is the message with a link; its preview is stored with the message.
            const Json link = events[2]["data"]["message"];
            QVERIFY(link["content"]["data"]["annotations"].contains("linkPreview"));
            backend.save(store);
            // Nothing is left to write once the save has taken the rows.
            QVERIFY(backend.messages.takeChangedRows().isEmpty());
        }
        DevBackendStore store(path);
        DevBackend restarted;
        QVERIFY(!restarted.load(store));
        QCOMPARE(restarted.direct(), chatId);
        QVERIFY(restarted.messages.events(chatId) == events);
        // Restored rows do not count as changed; otherwise the first save after a start would
        // write the whole history again.
        QVERIFY(restarted.messages.takeChangedRows().isEmpty());

        // A send writes its own rows, not the history.
        const Json next = restarted.messages.post(
            chatId, restarted.auth.account(demo::demoEmail).userId, u"снова здесь"_s);
        // Events are numbered from 1 without gaps, so after four of them the new message takes 5.
        QCOMPARE(next["sequence"].get<std::int64_t>(), std::int64_t(events.size()) + 1);
        QStringList tables;
        for (const Json &row : restarted.messages.takeChangedRows())
            tables << fromStd(row["table"].get<std::string>());
        tables.sort();
        // One row in each of three tables; sorted, because the order of writing does not matter.
        QCOMPARE(tables, (QStringList{u"events"_s, u"messages"_s, u"meta"_s}));
    }

    // The composer's demo page previews with a picture the server serves.
    void photoPagePreviewCarriesItsPicture() {
        DevBackend backend;
        QTemporaryDir dir;
        DevBackendStore store(dir.filePath(u"state.db"_s));
        QVERIFY(backend.load(store));
        // Added before the post, because the message it returns already carries the preview.
        demo::addComposerDemoPages(backend.messages);
        const QString page =
            backend.messages.pageUrl(QString::fromLatin1(demo::photoPageName)).toString();
        const Json sent = backend.messages.post(
            backend.direct(), backend.auth.account(demo::demoEmail).userId, u"Смотри "_s + page);
        const Json preview = sent["content"]["data"]["annotations"]["linkPreview"];
        const QUrl image(QString::fromStdString(preview["image"]["url"].get<std::string>()));
        // Only the path is compared; the rest of the address belongs to the running server.
        QCOMPARE(image.path(), u"/pages/velmorix-photo/image.png"_s);

        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(image)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), u"image/png"_s);
        // Decoding the bytes shows that a real picture was served, not just the right content
        // type.
        QCOMPARE(QImage::fromData(reply->readAll(), "PNG").size(), QSize(160, 160));
    }

    void theGroupHasASearchableHistoryAndAPurgedQuote() {
        const QString path = m_dir.filePath(u"history.db"_s);
        DevBackendStore store(path);
        DevBackend backend;
        backend.load(store);
        // The first call adds the history; the second recognises it and adds nothing.
        QVERIFY(demo::seedSearchableHistory(backend.auth, backend.chats, backend.messages));
        QVERIFY(!demo::seedSearchableHistory(backend.auth, backend.chats, backend.messages));
        const Json history = backend.messages.snapshot();
        int notes = 0;
        std::optional<std::string> quoted;
        // Ids of the messages still in the group. The quoted id must not be among them, which is
        // how a purged original shows.
        QSet<std::string> held;
        for (const auto &[id, chat] : history["chats"].items()) {
            if (id != toStd(backend.team()))
                continue;
            for (const Json &message : chat["messages"]) {
                held.insert(message["id"].get<std::string>());
                // A message without text counts as empty here instead of throwing.
                const std::string text = message["content"]["data"].value("text", std::string());
                // A prefix test: searching backwards from position 0 can match only at the start.
                if (text.rfind("Релиз ", 0) == 0)
                    ++notes;
                if (message.contains("replyTo"))
                    quoted = message["replyTo"]["messageId"].get<std::string>();
            }
        }
        // More than one page of history to search through.
        QVERIFY(notes > 50);
        QVERIFY(quoted);
        QVERIFY(!held.contains(*quoted));
        backend.save(store);

        DevBackend restarted;
        restarted.load(store);
        // The history must be recognised from the stored rows too, or each restart would add it
        // once more.
        QVERIFY(!demo::seedSearchableHistory(restarted.auth, restarted.chats, restarted.messages));
    }
};

QTEST_GUILESS_MAIN(TestDevBackendMessages)
#include "test_dev_backend_messages.moc"
