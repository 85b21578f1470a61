// The dev backend's demo files: uploaded as their senders would have, sent
// into the demo conversations, and readable back as what they claim to be.

#include "demo_attachments.h"
#include "demo_data.h"
#include "dev_backend_store.h"

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_uploads_backend.h"
#include "fakes/fake_workspaces_backend.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

// Seeds the whole demo state into fakes, then reads the messages back from the chats and compares
// what each attachment claims with the bytes stored for it.
class TestDevBackendAttachments : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void demoConversationsCarryFiles() {
        // Declared first because the other fakes hold references to it; it is also destroyed last.
        test::FakeBackend http;
        test::FakeAuthBackend auth{http};
        test::FakeWorkspacesBackend workspaces{http, auth};
        test::FakeChatsBackend chats{http, auth};
        test::FakeSocketHub hub{http, auth};
        test::ChatsMembership membership{chats};
        test::FakeMessagesBackend messages{http, auth, membership, &hub};
        test::FakeUploadsBackend uploads{
            http, [&auth](const test::RecordedRequest &r) { return auth.accountOf(r); },
            m_dir.filePath(u"uploads"_s)};
        DevBackendStore store(m_dir.filePath(u"state.db"_s));
        // The order matters: accounts and chats must exist before messages are loaded, and the
        // attachments are sent into those conversations last.
        QVERIFY(demo::loadDemoState(store.load(), auth, workspaces, chats));
        QVERIFY(demo::loadDemoMessages({}, auth, chats, messages));
        QVERIFY(demo::seedDemoAttachments(auth, chats, messages, uploads));

        QStringList types;
        for (const auto &chat : chats.chatsIn(demo::workspaceId)) {
            for (const Json &event : messages.events(chat.id)) {
                // Defaults at every level let events without a message fall through as an empty
                // type, which is skipped below along with plain text.
                const Json content = event.value("data", Json::object())
                                         .value("message", Json::object())
                                         .value("content", Json::object());
                const std::string type = content.value("type", "");
                if (type == "text" || type.empty())
                    continue;
                types << fromStd(type);
                const Json data = content.value("data", Json::object());
                QCOMPARE(data.value("status", ""), std::string("ready"));
                QCOMPARE(data.value("scanStatus", ""), std::string("ready"));
                const QString id = fromStd(data.value("attachmentId", ""));
                QVERIFY(uploads.isStored(id));
                const QByteArray bytes = uploads.storedBytes(id);
                // The size announced in the message must match the stored file to the byte.
                QCOMPARE(qint64(bytes.size()), qint64(data.value("byteSize", 0)));
                // Images must decode. For an AVI, bytes 4 to 7 hold the RIFF size, so the format
                // name is looked for at offset 8. Whatever is neither image nor video has to be a
                // complete PDF.
                if (type == "image")
                    QVERIFY(!QImage::fromData(bytes).isNull());
                else if (type == "video")
                    QVERIFY(bytes.startsWith("RIFF") && bytes.mid(8, 4) == "AVI ");
                else
                    QVERIFY(bytes.startsWith("%PDF-") && bytes.endsWith("%%EOF\n"));
            }
        }
        // Sorting makes the result independent of chat order. The list is exact, so adding a demo
        // file means extending it here.
        types.sort();
        QCOMPARE(types, (QStringList{u"file"_s, u"image"_s, u"image"_s, u"video"_s}));
    }
};

// Decoding a QImage needs no GUI application, so a core one is enough.
QTEST_GUILESS_MAIN(TestDevBackendAttachments)
#include "test_dev_backend_attachments.moc"
