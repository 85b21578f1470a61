/*
 * Covers the ways a file becomes an attachment (pasted, dropped, or picked through the desktop
 * portal or the window's own dialog), together with type and image size detection and copying an
 * attachment to the clipboard. The tests share one temporary directory for the whole run, so they
 * keep apart by using different file and cache names. The two picker tests start a private
 * dbus-daemon and hand its address to the picker; they are skipped when the daemon does not start.
 * In the first, FakeFileChooser answers on that bus and records what it was asked; in the second,
 * a FileDialogBridge supplies the files.
 */
#include "features/attachments/data/attachment_picker.h"
#include "features/attachments/data/attachment_sources.h"
#include "features/attachments/data/mime_types.h"
#include "features/attachments/data/picked_bytes.h"
#include "support/await_task.h"

#include <QBuffer>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Encodes a plain picture in memory. The tests compare its size, so the colour is arbitrary, but
// the fill is needed because a new QImage has uninitialised pixels.
QByteArray pngOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Aborts the run on failure, since a missing fixture would make later checks fail for the wrong
// reason. QVERIFY cannot be used here: it returns without a value, and this function has to return
// the path.
QString write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture");
    return path;
}

} // namespace

// Stands in for the desktop's FileChooser portal on a private bus.
class FakeFileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    // QDBusConnection has no default constructor, so this starts as an unconnected placeholder;
    // the test must assign a real connection before the first call arrives.
    QDBusConnection bus{QString()};
    QStringList uris;
    // Sent as the first argument of the Response signal: 0 is success, and the test sets 1 for a
    // cancelled dialog.
    uint code = 0;
    QVariantMap lastOptions;
    QString lastParent;

public Q_SLOTS:
    // QtDBus fills in the trailing message parameter itself; it is not part of the D-Bus
    // signature. It is needed here for the caller's bus name, from which the request path is
    // built.
    QDBusObjectPath OpenFile(const QString &parent, const QString &, const QVariantMap &options,
                             const QDBusMessage &message) {
        lastOptions = options;
        lastParent = parent;
        // The portal convention lets the caller work out the request path in advance and subscribe
        // before it calls. A sender :1.42 with the token t becomes 1_42, giving a path that ends
        // in request/1_42/t.
        QString sender = message.service().mid(1).replace(u'.', u'_');
        const QString handle = u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/' +
                               options.value(u"handle_token"_s).toString();
        // The signal has to follow the method's reply, so it is delayed until after this slot has
        // returned. The handle is captured by value because the lambda outlives the call, while
        // uris and code are read when the timer fires.
        QTimer::singleShot(10, this, [this, handle] {
            QDBusMessage response = QDBusMessage::createSignal(
                handle, u"org.freedesktop.portal.Request"_s, u"Response"_s);
            QVariantMap results;
            results.insert(u"uris"_s, uris);
            // The order is fixed by the portal interface: the code first, then the map of results.
            response << code << results;
            bus.send(response);
        });
        return QDBusObjectPath(handle);
    }
};

class TestSources : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Returns the address of the new bus, or an empty string if the daemon does not start or
    // prints nothing within three seconds for each wait. Without forking, the daemon stays the
    // direct child of the QProcess, so killing that ends the bus.
    QString startBus(QProcess &daemon) {
        daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
        if (!daemon.waitForStarted(3000) || !daemon.waitForReadyRead(3000))
            return {};
        return QString::fromUtf8(daemon.readLine()).trimmed();
    }

private Q_SLOTS:
    void mimeTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("exe") << u"setup.exe"_s << u"application/x-msdownload"_s;
        QTest::newRow("sh") << u"run.sh"_s << u"application/x-sh"_s;
        QTest::newRow("js") << u"app.js"_s << u"application/javascript"_s;
        // The upper-case extensions here and in the mov row check that case is ignored. An unknown
        // or absent extension ends in application/octet-stream.
        QTest::newRow("svg") << u"logo.SVG"_s << u"image/svg+xml"_s;
        QTest::newRow("html") << u"page.htm"_s << u"text/html"_s;
        QTest::newRow("mov") << u"clip.MOV"_s << u"video/quicktime"_s;
        QTest::newRow("webp") << u"p.webp"_s << u"image/webp"_s;
        QTest::newRow("pdf") << u"a.pdf"_s << u"application/pdf"_s;
        QTest::newRow("from the database") << u"notes.txt"_s << u"text/plain"_s;
        QTest::newRow("unknown") << u"data.zzqx"_s << u"application/octet-stream"_s;
        QTest::newRow("none") << u"README"_s << u"application/octet-stream"_s;
    }
    void mimeTypes() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(mimeTypeOf(name), type);
    }

    void dimensions() {
        const QString png = write(m_dir.filePath(u"a.png"_s), pngOf(30, 20));
        QCOMPARE(pickedImageDimensions(png, u"image/png"_s), std::optional<QSize>(QSize(30, 20)));
        // With an empty path the size is read from the bytes passed as the third argument.
        QCOMPARE(pickedImageDimensions({}, u"image/png"_s, pngOf(3, 4)),
                 std::optional<QSize>(QSize(3, 4)));
        // The file is a valid PNG, yet the stated type decides: for a non-image type no size is
        // reported.
        QVERIFY(!pickedImageDimensions(png, u"application/pdf"_s));
        // 500 equal bytes are no JPEG. Undecodable, missing and empty input all give an empty
        // result instead of an error.
        const QString broken = write(m_dir.filePath(u"b.jpg"_s), QByteArray(500, '\x13'));
        QVERIFY(!pickedImageDimensions(broken, u"image/jpeg"_s));
        QVERIFY(!pickedImageDimensions(m_dir.filePath(u"missing.png"_s), u"image/png"_s));
        QVERIFY(!pickedImageDimensions({}, u"image/png"_s, QByteArray()));
    }

    void stashIsPrivateAndReleasesOnlyItsOwn() {
        PickedBytes stash(m_dir.filePath(u"cache"_s));
        const auto path = stash.stash("png", u"Вставленное изображение.png"_s);
        QVERIFY(path);
        // The stored name is the given one behind a number and a hyphen.
        QVERIFY(QFileInfo(*path).fileName().contains(
            QRegularExpression(u"^\\d+-Вставленное изображение\\.png$"_s)));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(*stash.folder()).constData(), &status), 0);
        // The mask keeps the nine permission bits; 0700 gives access to the owner alone.
        QCOMPARE(status.st_mode & 0777, 0700u);
        const QString outside = write(m_dir.filePath(u"mine.txt"_s), "x");
        stash.release(outside);
        QVERIFY(QFile::exists(outside));
        // A link inside the stash is not followed to its target.
        QVERIFY(QFile::link(outside, *stash.folder() + u"/link.txt"_s));
        stash.release(*stash.folder() + u"/link.txt"_s);
        QVERIFY(QFile::exists(outside));
        stash.release(*path);
        QVERIFY(!QFile::exists(*path));
        // Releasing a file that is already gone must do no harm.
        stash.release(*path);
        // The next run finds the stash its predecessor left.
        const auto left = stash.stash("png", u"a.png"_s);
        QVERIFY(left);
        PickedBytes nextRun(m_dir.filePath(u"cache"_s));
        // This object has stashed nothing itself, so release has to recognise the folder from the
        // cache path alone, and still leave outside files untouched.
        nextRun.release(outside);
        QVERIFY(QFile::exists(outside));
        nextRun.release(*left);
        QVERIFY(!QFile::exists(*left));
    }

    void aStashFolderThatIsALinkIsRefused() {
        const QString root = m_dir.filePath(u"linked"_s);
        QDir().mkpath(root);
        QDir().mkpath(m_dir.filePath(u"elsewhere"_s));
        // The link sits exactly where the stash folder would be created, so the name must match
        // the one PickedBytes uses. Stashing has to return nothing rather than write into the
        // linked directory.
        QVERIFY(QFile::link(m_dir.filePath(u"elsewhere"_s), root + u"/velmorix_pasted"_s));
        PickedBytes stash(root);
        QVERIFY(!stash.stash("x", u"a.png"_s));
    }

    void clipboardFilesComeBeforeThePicture() {
        auto *clipboard = QGuiApplication::clipboard();
        PickedBytes stash(m_dir.filePath(u"cache2"_s));
        PlatformClipboardAttachments source(stash);
        const QString pdf = write(m_dir.filePath(u"doc.pdf"_s), "pdf!");
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(pdf)});
        data->setImageData(QImage::fromData(pngOf(5, 5)));
        // The clipboard takes ownership of the mime data, so it is neither deleted nor reused
        // here.
        clipboard->setMimeData(data);
        auto files = source.read(clipboard);
        QCOMPARE(files.size(), std::size_t(1));
        QCOMPARE(files.front().name, u"doc.pdf"_s);
        QCOMPARE(files.front().size, 4);
        QCOMPARE(files.front().mimeType, u"application/pdf"_s);
        // Only a deleted file: the picture is taken instead.
        auto *stale = new QMimeData;
        stale->setUrls({QUrl::fromLocalFile(m_dir.filePath(u"gone.pdf"_s))});
        // The sides differ (5 by 6) so that a swapped width and height would show, and so that
        // this picture cannot be confused with the earlier one.
        stale->setImageData(QImage::fromData(pngOf(5, 6)));
        clipboard->setMimeData(stale);
        files = source.read(clipboard);
        QCOMPARE(files.size(), std::size_t(1));
        QCOMPARE(files.front().name, u"Вставленное изображение.png"_s);
        QCOMPARE(files.front().mimeType, u"image/png"_s);
        QCOMPARE(files.front().width, std::optional<std::int64_t>(5));
        QCOMPARE(files.front().height, std::optional<std::int64_t>(6));
        // A pasted picture has no file of its own, so it is written to the stash and the locator
        // points there.
        QVERIFY(files.front().locator.startsWith(*stash.folder()));
    }

    void clipboardWrites() {
        auto *clipboard = QGuiApplication::clipboard();
        const QString cache = m_dir.filePath(u"cache3"_s);
        PlatformAttachmentClipboard writer(clipboard, cache);
        writer.write(pngOf(4, 4), u"p.png"_s, u"image/png"_s);
        QVERIFY(clipboard->mimeData()->hasImage());
        // A picture goes onto the clipboard as image data, without a file in the cache.
        QVERIFY(!QFileInfo::exists(cache + u"/velmorix-clipboard"_s));
        writer.write("pdf", u"../a/b.pdf"_s, u"application/pdf"_s);
        // Other types are copied to a file first. The directories in the given name are dropped,
        // so ../a/b.pdf cannot leave the cache folder.
        const QString copy = cache + u"/velmorix-clipboard/b.pdf"_s;
        QVERIFY(QFileInfo::exists(copy));
        const QMimeData *data = clipboard->mimeData();
        QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(copy)});
        // File managers that use this format expect the action on the first line and the encoded
        // URL after it.
        QCOMPARE(data->data(u"x-special/gnome-copied-files"_s),
                 "copy\n" + QUrl::fromLocalFile(copy).toEncoded());
        QCOMPARE(data->text(), copy);
        // The same name replaces the earlier copy here, unlike in the attachment saver, which
        // numbers its files.
        writer.write("again", u"b.pdf"_s, u"application/pdf"_s);
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("again"));
        // Bytes that claim to be a picture but cannot be decoded raise an exception.
        QVERIFY_THROWS_EXCEPTION(AttachmentClipboardException,
                                 writer.write("not a picture", u"x.png"_s, u"image/png"_s));
    }

    void drops() {
        const QString file = write(m_dir.filePath(u"drop.png"_s), pngOf(7, 8));
        // Two of the five items survive. The folder, the missing file and the empty path are left
        // out, while the Windows path is kept although no such file exists here: it comes with a
        // size, 42, and its name is cut at the backslashes.
        const auto files = PlatformDroppedAttachments::read({
            {file, std::nullopt},
            {m_dir.path() + u"/"_s, std::nullopt},
            {u"C:\\Users\\me\\report.pdf"_s, 42},
            {m_dir.filePath(u"missing.bin"_s), std::nullopt},
            {QString(), 5},
        });
        QCOMPARE(files.size(), std::size_t(2));
        QCOMPARE(files[0].name, u"drop.png"_s);
        QCOMPARE(files[0].width, std::optional<std::int64_t>(7));
        QCOMPARE(files[1].name, u"report.pdf"_s);
        QCOMPARE(files[1].size, 42);
        QCOMPARE(files[1].mimeType, u"application/pdf"_s);
        // The web address is left out; the local file remains.
        QCOMPARE(droppedItemsFrom({QUrl::fromLocalFile(file), QUrl(u"https://x/y"_s)}).size(),
                 std::size_t(1));
    }

    void portalPicksSeveralFiles() {
        QProcess daemon;
        const QString address = startBus(daemon);
        if (address.isEmpty())
            QSKIP("dbus-daemon is not available");
        {
            // The inner block destroys the picker and the chooser while the daemon is still
            // running.
            FakeFileChooser chooser;
            chooser.bus = QDBusConnection::connectToBus(address, u"fake-portal"_s);
            // The object is exported before the service name is claimed, so a caller that finds
            // the name also finds the object. ExportAllSlots is what makes OpenFile callable over
            // the bus.
            QVERIFY(chooser.bus.registerObject(u"/org/freedesktop/portal/desktop"_s, &chooser,
                                               QDBusConnection::ExportAllSlots));
            QVERIFY(chooser.bus.registerService(u"org.freedesktop.portal.Desktop"_s));
            const QString a = write(m_dir.filePath(u"one.pdf"_s), "1");
            const QString b = write(m_dir.filePath(u"two.pdf"_s), "22");
            chooser.uris = {QUrl::fromLocalFile(a).toString(), QUrl::fromLocalFile(b).toString()};
            PlatformAttachmentPicker picker({address, [] { return u"x11:2a"_s; }, nullptr});
            auto files = test::awaitTask(picker.pick(AttachmentKind::document));
            QCOMPARE(files.size(), std::size_t(2));
            QCOMPARE(files[0].name, u"one.pdf"_s);
            QCOMPARE(files[1].size, 2);
            QCOMPARE(files[1].mimeType, u"application/pdf"_s);
            QCOMPARE(chooser.lastParent, u"x11:2a"_s);
            QCOMPARE(chooser.lastOptions.value(u"multiple"_s).toBool(), true);
            // A document pick sends no filters, so any file may be chosen; the media pick below
            // does send them.
            QVERIFY(!chooser.lastOptions.contains(u"filters"_s));
            (void)test::awaitTask(picker.pick(AttachmentKind::media));
            QVERIFY(chooser.lastOptions.contains(u"filters"_s));
            chooser.code = 1; // the user cancelled
            // The chooser still returns two URIs here, so the empty result shows that the code is
            // honoured before the list.
            QVERIFY(test::awaitTask(picker.pick(AttachmentKind::media)).empty());
            // Qt keeps a named connection until it is told to drop it, so destroying the chooser
            // would not be enough.
            QDBusConnection::disconnectFromBus(u"fake-portal"_s);
        }
        daemon.kill();
        daemon.waitForFinished();
    }

    void withoutAPortalTheWindowsDialog() {
        QProcess daemon;
        const QString address = startBus(daemon);
        if (address.isEmpty())
            QSKIP("dbus-daemon is not available");
        {
            FileDialogBridge bridge;
            // Nothing in this test registers the portal name on the bus, so the picker has to turn
            // to the bridge. Until something is connected to openRequested, a pick must fail
            // rather than wait for an answer that cannot come.
            PlatformAttachmentPicker picker({address, {}, &bridge});
            // Nobody hosts the dialog yet.
            test::awaitFailure<AttachmentPickerException>(picker.pick(AttachmentKind::media));
            const QString a = write(m_dir.filePath(u"d.pdf"_s), "d");
            QStringList shownFilters;
            connect(&bridge, &FileDialogBridge::openRequested, this,
                    [&](const QString &, const QStringList &filters) {
                        shownFilters = filters;
                        // The answer is posted for the next turn of the event loop, so finish runs
                        // after the emission of openRequested has returned and not inside it.
                        QTimer::singleShot(
                            0, &bridge, [&bridge, a] { bridge.finish({QUrl::fromLocalFile(a)}); });
                    });
            const auto files = test::awaitTask(picker.pick(AttachmentKind::media));
            QCOMPARE(files.size(), std::size_t(1));
            // A PDF comes back from a media pick: the filters are an offer to the dialog, and the
            // answer is not checked against them.
            QCOMPARE(files.front().locator, a);
            QCOMPARE(shownFilters.size(), 1);
            QVERIFY(shownFilters.first().contains(u"*.webp"_s));
        }
        daemon.kill();
        daemon.waitForFinished();
    }
};

// The clipboard needs a QGuiApplication, so the guiless main used for the saver tests would not do
// here.
QTEST_MAIN(TestSources)
#include "test_sources.moc"
