/*
 * Checks how the media client library is opened at run time and what rooms result. A factory or a
 * direct open call gets a list of candidate paths, and the tests look at the process's memory map,
 * the type of the rooms and the logged warnings. The mapping check depends on process state, so it
 * must run before the other tests load the library.
 */
#include "features/gazebos/call/livekit_client.h"
#include "features/gazebos/call/livekit_gazebo_media_room.h"
#include "features/gazebos/call/media_client_module.h"
#include "support/await_task.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {
const QString modulePath = QStringLiteral(VELMORIX_TEST_MEDIA_MODULE);

// Reads the Linux memory map of this process and does a plain substring search, so a name without
// its version suffix still matches. A map that can't be opened aborts the run, since a false
// answer would look like "not loaded".
bool mapped(const QString &library) {
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("no /proc/self/maps");
    return QString::fromUtf8(maps.readAll()).contains(library);
}
} // namespace

// Qt Test runs private slots in declaration order, which keeps the mapping check ahead of the
// slots that open the module.
class TestMediaClientModule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // First: it needs a process that has not opened the module yet.
    void opensTheModuleWithTheFirstRoom() {
        const QStringList heavy{u"/libvelmorix_media.so"_s, u"libprotobuf"_s, u"libgstwebrtc"_s};
        // The first path does not exist, so a room of the real type proves that the search goes on
        // to the second.
        ModuleMediaRoomFactory factory({u"/nonexistent/libvelmorix_media.so"_s, modulePath},
                                       std::make_shared<AudioDeviceSelection>());
        // Constructing the factory must load nothing; the libraries may appear only once a room is
        // created.
        for (const QString &library : heavy)
            QVERIFY2(!mapped(library), qPrintable(library));

        const auto room = factory.create();
        for (const QString &library : heavy)
            QVERIFY2(mapped(library), qPrintable(library));
        QVERIFY(std::dynamic_pointer_cast<LiveKitGazeboMediaRoom>(room));
        QVERIFY(std::dynamic_pointer_cast<LiveKitGazeboMediaRoom>(factory.create()));
    }

    // The module's client must be of the app's own classes, not copies of
    // them: casts and pointer-to-member connections depend on it.
    void theClientSharesTheAppsClasses() {
        const MediaClientModuleEntry entry = openMediaClientModule({modulePath});
        QVERIFY(entry);
        const auto selection = std::make_shared<AudioDeviceSelection>();
        selection->inputId = u"mic-2"_s;
        std::unique_ptr<LiveKitClient> client(entry(&selection));
        QVERIFY(client);
        QObject *object = client.get();
        // qobject_cast compares meta-object addresses, so a second copy of the class inside the
        // module would give null here.
        QCOMPARE(qobject_cast<LiveKitClient *>(object), client.get());
        QVERIFY(client->metaObject()->inherits(&LiveKitClient::staticMetaObject));
        // The selection is shared, not copied.
        QCOMPARE(client->lastSelectedInputId(), std::optional<QString>(u"mic-2"_s));
    }

    void withoutAUsableModuleRoomsRefuseToConnect_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("warning");
        QTest::newRow("missing") << QString() << u"media client not found"_s;
        QTest::newRow("not a library") << u"garbage"_s << u"media client not loaded"_s;
        QTest::newRow("empty") << u""_s << u"media client not loaded"_s;
    }
    void withoutAUsableModuleRoomsRefuseToConnect() {
        QFETCH(QString, content);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"libvelmorix_media.so"_s);
        // A null content leaves the path without a file, while other contents are written to it.
        if (!content.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content.toUtf8());
        }
        ModuleMediaRoomFactory factory({path}, std::make_shared<AudioDeviceSelection>());

        // The first create must log this warning, or the test fails at its end.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^"_s + warning));
        const auto first = factory.create();
        // From here a further matching warning fails the test, so the second create has to stay
        // silent about the same failure.
        QTest::failOnWarning(QRegularExpression(u"media client"_s));
        const auto second = factory.create();
        for (const auto &room : {first, second}) {
            QVERIFY(room);
            QVERIFY(!std::dynamic_pointer_cast<LiveKitGazeboMediaRoom>(room));
            // The fallback room exists but its connect must end in a runtime_error, so callers get
            // a failure to handle instead of a null room.
            awaitFailure<std::runtime_error>(room->connect(u"ws://127.0.0.1:1"_s, u"t"_s));
        }
    }
};

QTEST_MAIN(TestMediaClientModule)
#include "test_media_client_module.moc"
