/*
 * Draws the people list offscreen in a light and a dark palette and checks what each row shows. A
 * directory rig supplies the people and is loaded before the scene exists; its store is then
 * handed to the QML root, and the rows are looked up by object name. After that the test pushes
 * one presence event and closes the sockets, waiting each time for the bound properties to follow.
 * Screenshots are saved for the live and the stale look.
 */
#include "directory_rig.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::DirectoryRig;

namespace {

// The alias puts the list's store on the root item, so the test can set it with a plain
// setProperty call on the root.
const QByteArray listQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Users
Rectangle {
    property alias store: list.store
    width: 360; height: 300
    color: Theme.colors.background
    PeopleList { id: list; anchors.fill: parent; anchors.margins: 12 }
}
)";

// Depth-first search that tests the item itself before its children, so the first match in child
// order wins. It returns null when nothing matches, and the item passed in must not be null.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

// The people list of the signed-in page, offscreen, in both palettes.
class TestPeopleList : public QObject, test::ScreenFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpScreen(); }
    // Runs after each data row. The engine goes first, so the controller and settings are still
    // alive while the QML is torn down.
    void cleanup() {
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void rows_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void rows() {
        QFETCH(bool, dark);
        DirectoryRig rig;
        // The people must be in place before connect and load. The fourth has no name, only an
        // email with blanks and markup in it, for the title checks below.
        rig.people = {DirectoryRig::person(u"u1"_s, "online"),
                      DirectoryRig::person(u"u2"_s, "away"),
                      DirectoryRig::person(u"u3"_s, "offline"),
                      Json{{"id", "u4"}, {"email", " <b>mail@x.test</b> "}}};
        rig.connect();
        test::awaitTask(rig.store->load());
        usePalette(dark);
        test::QmlScene scene(*m_engine, listQml, {360, 300});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("store", QVariant::fromValue(rig.store.get()));
        QQuickItem *content = scene.window()->contentItem();
        QTRY_VERIFY(findItem(content, u"person-u1"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        for (const char *id : {"u1", "u2", "u3", "u4"})
            QVERIFY2(findItem(content, u"person-"_s + QString::fromLatin1(id)), id);
        QQuickItem *row = findItem(content, u"person-u4"_s);
        // With no name to show, the title falls back to the email with its outer blanks trimmed.
        // The plain text format keeps the b tags as literal characters instead of bold text.
        QCOMPARE(findItem(row, u"person-title"_s)->property("text").toString(),
                 u"<b>mail@x.test</b>"_s);
        QCOMPARE(findItem(row, u"person-title"_s)->property("textFormat").toInt(),
                 int(Qt::PlainText));
        QQuickItem *online = findItem(content, u"person-u1"_s);
        QVERIFY(findItem(online, u"avatar-status"_s)->isVisible());
        QCOMPARE(findItem(online, u"person-avatar"_s)->property("statusOpacity").toReal(), 1.0);
        test::saveScreenshot(*scene.window(), u"people_list"_s + (dark ? u"_dark"_s : u"_light"_s));

        // A presence change touches its row; a drop fades every dot.
        rig.deliver(DirectoryRig::presence(u"u3"_s, "online", std::nullopt, std::nullopt));
        // The row is looked up again on each retry, so the check holds even if the event rebuilds
        // it.
        QTRY_COMPARE(findItem(findItem(content, u"person-u3"_s), u"person-avatar"_s)
                         ->property("presence")
                         .toInt(),
                     int(PresenceStatus::online));
        rig.backend.closeSockets(1011);
        // The stale look has to be caught before the client reconnects, because the same property
        // then climbs from 0.4 back to 1.0.
        QTRY_COMPARE(findItem(online, u"person-avatar"_s)->property("statusOpacity").toReal(), 0.4);
        test::saveScreenshot(*scene.window(),
                             u"people_list_stale"_s + (dark ? u"_dark"_s : u"_light"_s));
        // Back again: the first page is read anew and the dots return.
        QTRY_COMPARE(findItem(online, u"person-avatar"_s)->property("statusOpacity").toReal(), 1.0);
    }
};

QTEST_MAIN(TestPeopleList)
#include "test_people_list.moc"
