/*
 * Runs one avatar from a stored upload to a QML item. The test puts a PNG into the fake backend,
 * installs an AttachmentsScope with a real downloader on the engine, and gives AvatarPicture the
 * relative download address. The item's hasPicture then signals that the chain has finished.
 */
#include "core/ui/attachments_scope.h"
#include "features/attachments/data/attachment_downloader.h"
#include "qml_test_engine.h"
#include "support/await_task.h"
#include "uploads_rig.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

// Avatars reach their pictures through the real downloader: the backend's
// redirect, then storage without the session.
class TestAvatarDownload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void avatarLoadsThroughTheDownloader() {
        test::UploadsRig rig;
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        const QString id = rig.uploads.addFile(u"u1"_s, u"me.png"_s, u"image/png"_s, png);

        // The engine outlives the scene, which is declared later and so destroyed first.
        auto engine = test::makeQmlEngine();
        AttachmentDownloader downloader(&rig.client, rig.backend.baseUrl());
        new AttachmentsScope(
            &downloader, nullptr, nullptr, [] { return u"tok"_s; }, rig.backend.baseUrl(),
            engine.get());
        const QByteArray qml = "import QtQuick\nimport Velmorix.Ui\nItem { AvatarPicture { "
                               "objectName: \"picture\"; width: 40; height: 40; address: \"/v1/"
                               "attachments/" +
                               id.toUtf8() + "/download\" } }";
        test::QmlScene scene(*engine, qml);
        QQuickItem *item = scene.find(u"picture"_s);
        QVERIFY(item);
        // The fetch is asynchronous, so the event loop has to turn before the property can change.
        QVERIFY(test::runUntil([item] { return item->property("hasPicture").toBool(); }));
        QCOMPARE(rig.requestsTo("GET", u"/storage/"_s), 1);
        // The cache is keyed by the same relative address the QML used, and it keeps the encoded
        // PNG bytes, not decoded pixels.
        QCOMPARE(downloader.cached(u"/v1/attachments/"_s + id + u"/download"_s),
                 std::optional<QByteArray>(png));
    }
};

QTEST_MAIN(TestAvatarDownload)
#include "test_avatar_download.moc"
