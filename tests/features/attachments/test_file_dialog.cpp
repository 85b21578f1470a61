/*
 * Drives the attachment file dialog inside a QML scene with simulated clicks, keys and method
 * calls, and checks what comes back to its bridge. Each test sets a FileDialogBridge as the
 * pickerBridge context property, loads a scene around the dialog, emits openRequested as the app
 * would, and reads the answer from a spy on finished: a list of file URLs, empty when the user
 * backs out. The bridge has to be in the context before the scene is built, because the QML binds
 * to it by name. Opening, closing and listing a folder may take a while, so the tests poll with
 * QTRY macros and let the scene settle where positions matter.
 */
#include "features/attachments/data/attachment_picker.h"
#include "features/attachments/data/mime_types.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"

#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// The alias makes the dialog a property of the root, which is how the tests reach it from C++. The
// name pickerBridge is not declared here and resolves to the context property.
const QByteArray hostQml = "import QtQuick\nimport Velmorix.Theme\nimport Velmorix.Attachments\n"
                           "Rectangle { color: Theme.colors.background; property alias dialog: d\n"
                           "  AttachmentFileDialog { id: d; bridge: pickerBridge } }";

// Depth-first search that returns the first visible match. An invisible match is passed over but
// its children are still searched, so a null result also means "not shown", and the tests use it
// to check that the filter hides a file.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Clicks the item's centre in scene coordinates: an item of 100 × 40 at (20, 60) is pressed at
// (70, 80). The item must be non-null and already in its final place, as the position is read
// once.
void click(QQuickWindow *window, QQuickItem *item) {
    QTest::mouseClick(window, Qt::LeftButton, {},
                      item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
}

// The dialog over a list of chats whose rows open on a tap, as the chat list
// lies beneath it in the app.
const QByteArray overListQml =
    "import QtQuick\nimport Velmorix.Theme\nimport Velmorix.Attachments\n"
    "Rectangle { color: Theme.colors.background; property alias dialog: d\n"
    "  property int rowTaps: 0\n"
    "  ListView { anchors.fill: parent; model: 40\n"
    "    delegate: Rectangle { width: ListView.view.width; height: 40\n"
    "      color: index % 2 ? 'silver' : 'gray'\n"
    "      TapHandler { onTapped: rowTaps++ } } }\n"
    "  AttachmentFileDialog { id: d; bridge: pickerBridge } }";

// Only the length of the content matters to these tests. Opening a file does not create its
// folder, so a subfolder has to be made before a file is written into it.
void writeFile(const QString &path, qsizetype size) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

} // namespace

// The root window's picker answers the picker's bridge: folders beside the
// files, the filter, Russian texts throughout.
class TestFileDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The objects are declared as engine, bridge, scene and so destroyed in the reverse order: the
    // QML goes while the bridge it refers to is still alive. The other tests keep the same order.
    void dialogFollowsTheBridge() {
        auto engine = test::makeQmlEngine();
        FileDialogBridge bridge;
        engine->rootContext()->setContextProperty(u"pickerBridge"_s, &bridge);
        test::QmlScene scene(*engine, hostQml, {640, 560});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // Creating the dialog is enough to make the bridge hosted; nothing has been opened yet.
        QVERIFY(bridge.isHosted());
        QObject *dialog = scene.root()->property("dialog").value<QObject *>();
        QVERIFY(dialog);
        QSignalSpy finished(&bridge, &FileDialogBridge::finished);
        // Emitting the bridge's own signal stands in for a request from the app. Title and filters
        // are compared right after it without polling, so the dialog must take them over
        // synchronously, while becoming visible may take longer.
        Q_EMIT bridge.openRequested(u"Выберите файлы"_s, {u"Фото и видео (*.png)"_s});
        QCOMPARE(dialog->property("title").toString(), u"Выберите файлы"_s);
        QCOMPARE(dialog->property("nameFilters").toStringList(),
                 QStringList{u"Фото и видео (*.png)"_s});
        QTRY_VERIFY(dialog->property("visible").toBool());
        QMetaObject::invokeMethod(dialog, "reject");
        // A rejection still answers, exactly once and with an empty list, so whoever waits for the
        // bridge is not left hanging.
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.first().first().value<QList<QUrl>>().isEmpty());
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    // A subfolder is reached with a click; only files that match the filter
    // show, with Russian sizes; the picked file comes back to the bridge.
    void foldersFilterAndPick() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(u"Отчёты"_s));
        // The size is chosen for the label checked below: 2560 / 1024 = 2.5, shown with a Russian
        // decimal comma as "2,5 КБ".
        writeFile(dir.filePath(u"Отчёты/план.pdf"_s), 2560);
        writeFile(dir.filePath(u"Отчёты/заметки.txt"_s), 10);
        writeFile(dir.filePath(u"фото.png"_s), 100);
        auto engine = test::makeQmlEngine();
        FileDialogBridge bridge;
        engine->rootContext()->setContextProperty(u"pickerBridge"_s, &bridge);
        test::QmlScene scene(*engine, hostQml, {640, 560});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // The search starts at the window's content item rather than the scene root, so that it
        // also covers items placed outside the root's own tree.
        QQuickItem *content = scene.window()->contentItem();
        QObject *dialog = scene.root()->property("dialog").value<QObject *>();
        QObject *picker = dialog->property("pickerState").value<QObject *>();
        QVERIFY(picker);
        QSignalSpy finished(&bridge, &FileDialogBridge::finished);
        Q_EMIT bridge.openRequested(u"Выберите файлы"_s,
                                    {u"Документы (*.pdf)"_s, u"Все файлы (*)"_s});
        QTRY_VERIFY(dialog->property("visible").toBool());
        bool went = false;
        // Moves the picker straight to the temporary folder, so the test does not depend on the
        // folder the dialog starts in. The result says whether the move was accepted.
        QMetaObject::invokeMethod(picker, "go", Q_RETURN_ARG(bool, went),
                                  Q_ARG(QString, dir.path()));
        QVERIFY(went);

        QQuickItem *folder = nullptr;
        // The assignment sits inside the polled condition, so the search is repeated on every try
        // and folder holds the item from the try that succeeded. The extra parentheses mark the
        // assignment as intended.
        QTRY_VERIFY((folder = findItem(content, u"file-dialog-folder-Отчёты"_s)));
        // The first filter, *.pdf, is active on opening, so the picture beside the folder is
        // hidden while the folder itself stays listed.
        QVERIFY(!findItem(content, u"file-dialog-file-фото.png"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"file_dialog_folders"_s);
        click(scene.window(), folder);
        QQuickItem *plan = nullptr;
        QTRY_VERIFY((plan = findItem(content, u"file-dialog-file-план.pdf"_s)));
        QVERIFY(!findItem(content, u"file-dialog-file-заметки.txt"_s));
        // The search is limited to the row of план.pdf, because a size label in another row could
        // carry the same object name.
        QCOMPARE(findItem(plan, u"file-dialog-size"_s)->property("text").toString(), u"2,5 КБ"_s);
        // The expected path is canonical because the temporary folder may be reached through a
        // symbolic link, in which case dir.path() would differ from the path shown.
        QCOMPARE(findItem(content, u"file-dialog-path"_s)->property("text").toString(),
                 QDir(dir.filePath(u"Отчёты"_s)).canonicalPath());
        click(scene.window(), plan);
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"file_dialog_picked"_s);
        click(scene.window(), findItem(content, u"file-dialog-open"_s));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<QList<QUrl>>(),
                 QList<QUrl>{QUrl::fromLocalFile(QDir(dir.filePath(u"Отчёты"_s)).canonicalPath() +
                                                 u"/план.pdf"_s)});
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Closing after an answer answers nothing more.
        QCOMPARE(finished.size(), 1);

        // The other filter shows every file; the step up returns.
        Q_EMIT bridge.openRequested(u"Выберите файлы"_s,
                                    {u"Документы (*.pdf)"_s, u"Все файлы (*)"_s});
        // No folder is set this time. Finding заметки.txt below shows that the dialog reopened in
        // Отчёты, where the last pick was made; the step up then leads to the folder with
        // фото.png.
        QTRY_VERIFY(dialog->property("visible").toBool());
        click(scene.window(), findItem(content, u"file-dialog-filter-1"_s));
        QTRY_VERIFY(findItem(content, u"file-dialog-file-заметки.txt"_s));
        click(scene.window(), findItem(content, u"file-dialog-up"_s));
        QTRY_VERIFY(findItem(content, u"file-dialog-file-фото.png"_s));
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        // The spy keeps the first answer, so the count goes from 1 to 2 and the new answer is the
        // last entry. Escape counts as backing out and gives an empty list.
        QTRY_COMPARE(finished.size(), 2);
        QVERIFY(finished.last().first().value<QList<QUrl>>().isEmpty());
    }

    // A photo pick offers pictures alone; its filter, however many
    // extensions it names, stays inside the dialog; a full path to a file
    // typed into the path field and confirmed opens that file.
    void photoFilterAndTypedPath() {
        // Ties the two tables together: an extension offered for photos has to map to an image
        // type, or a photo pick could return something that is not a picture.
        for (const QString &extension : photoExtensions())
            QVERIFY2(mimeTypeOf(u"a."_s + extension).startsWith(u"image/"_s),
                     qPrintable(extension));
        // The loop above would also pass on an empty list, so known members are checked by name,
        // along with a video extension that must stay out.
        QVERIFY(photoExtensions().contains(u"png"_s));
        QVERIFY(photoExtensions().contains(u"jpg"_s));
        QVERIFY(!photoExtensions().contains(u"mp4"_s));

        QTemporaryDir dir;
        writeFile(dir.filePath(u"портрет.png"_s), 100);
        auto engine = test::makeQmlEngine();
        FileDialogBridge bridge;
        engine->rootContext()->setContextProperty(u"pickerBridge"_s, &bridge);
        test::QmlScene scene(*engine, hostQml, {640, 560});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *content = scene.window()->contentItem();
        QObject *dialog = scene.root()->property("dialog").value<QObject *>();
        QSignalSpy finished(&bridge, &FileDialogBridge::finished);
        // The longest filter the app asks for.
        QStringList globs;
        // Builds one filter that names every media extension, in the form "*.a *.b *.c", to make
        // the filter chip as wide as it can get.
        for (const QString &extension : mediaExtensions())
            globs << u"*."_s + extension;
        Q_EMIT bridge.openRequested(u"Выберите файлы"_s,
                                    {u"Фото и видео ("_s + globs.join(u' ') + u')'});
        QTRY_VERIFY(dialog->property("visible").toBool());
        QVERIFY(test::waitSettled(*scene.window()));
        auto *popup = dialog->property("contentItem").value<QQuickItem *>();
        QVERIFY(popup);
        QQuickItem *chip = findItem(content, u"file-dialog-filter-0"_s);
        QVERIFY(chip);
        // Both right edges are compared in scene coordinates, since the chip and the dialog's
        // content have different parents. Half a pixel is allowed for fractional layout.
        const double right = popup->mapToScene({popup->width(), 0}).x();
        QVERIFY2(chip->mapToScene({chip->width(), 0}).x() <= right + 0.5,
                 qPrintable(u"%1 > %2"_s.arg(chip->mapToScene({chip->width(), 0}).x()).arg(right)));
        test::saveScreenshot(*scene.window(), u"file_dialog_long_filter"_s);

        QQuickItem *path = findItem(content, u"file-dialog-path"_s);
        QVERIFY(path);
        const QString file = QDir(dir.path()).canonicalPath() + u"/портрет.png"_s;
        // The text is set as a property, so only the confirmation goes through the keyboard. The
        // Return key is delivered to the item with active focus, which is why focus is awaited
        // first.
        path->setProperty("text", file);
        path->forceActiveFocus();
        QTRY_VERIFY(path->hasActiveFocus());
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<QList<QUrl>>(),
                 QList<QUrl>{QUrl::fromLocalFile(file)});
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    // Every click on the dialog stays in it: picking a file, choosing a
    // filter, its empty parts and "Отмена", which answers at once. None of
    // them opens the row beneath (a chat opened behind the dialog once took
    // the picked file with it).
    void clicksStayInTheDialog() {
        QTemporaryDir dir;
        writeFile(dir.filePath(u"photo.png"_s), 100);
        writeFile(dir.filePath(u"план.pdf"_s), 100);
        auto engine = test::makeQmlEngine();
        FileDialogBridge bridge;
        engine->rootContext()->setContextProperty(u"pickerBridge"_s, &bridge);
        test::QmlScene scene(*engine, overListQml, {640, 560});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *content = scene.window()->contentItem();
        QObject *dialog = scene.root()->property("dialog").value<QObject *>();
        QObject *picker = dialog->property("pickerState").value<QObject *>();
        QSignalSpy finished(&bridge, &FileDialogBridge::finished);
        // The order of filters sets the chip numbers: here 0 shows everything and 1 shows PDF
        // files alone, so photo.png starts out visible.
        Q_EMIT bridge.openRequested(u"Выберите файлы"_s, {u"Все файлы (*)"_s, u"PDF (*.pdf)"_s});
        QTRY_VERIFY(dialog->property("visible").toBool());
        bool went = false;
        QMetaObject::invokeMethod(picker, "go", Q_RETURN_ARG(bool, went),
                                  Q_ARG(QString, dir.path()));
        QVERIFY(went);
        QQuickItem *photo = nullptr;
        QTRY_VERIFY((photo = findItem(content, u"file-dialog-file-photo.png"_s)));
        QVERIFY(test::waitSettled(*scene.window()));

        click(scene.window(), photo);
        QTRY_COMPARE(picker->property("selectedCount").toInt(), 1);
        QQuickItem *title = findItem(content, u"file-dialog-title"_s);
        // The title stands for a part of the dialog that does nothing on a click; such a click
        // must be absorbed too.
        click(scene.window(), title);
        click(scene.window(), findItem(content, u"file-dialog-filter-1"_s));
        // The photo vanishing and returning proves that the filter clicks reached the chips, so
        // the zero row count below does not come from clicks that missed.
        QTRY_VERIFY(!findItem(content, u"file-dialog-file-photo.png"_s));
        click(scene.window(), findItem(content, u"file-dialog-filter-0"_s));
        QTRY_VERIFY(findItem(content, u"file-dialog-file-photo.png"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        QCOMPARE(scene.root()->property("rowTaps").toInt(), 0);

        click(scene.window(), findItem(content, u"file-dialog-cancel"_s));
        // Compared without polling: the answer must be there as soon as the click returns, before
        // the dialog has finished closing.
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.first().first().value<QList<QUrl>>().isEmpty());
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Counted again after the dialog has gone, because the click that closes it could
        // otherwise still reach the row underneath.
        QVERIFY(test::waitSettled(*scene.window()));
        QCOMPARE(scene.root()->property("rowTaps").toInt(), 0);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// below the class definition.
QTEST_MAIN(TestFileDialog)
#include "test_file_dialog.moc"
