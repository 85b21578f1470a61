// "Скопировать" on attachment messages: which messages offer the file, and
// the clipboard after a copy of a file downloaded from the backend on
// loopback.

#include "../attachments/uploads_rig.h"
#include "core/ui/attachments_scope.h"
#include "core/ui/toast_messenger.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/data/attachment_sources.h"
#include "features/messages/presentation/conversation_actions.h"
#include "features/messages/presentation/conversation_view_state.h"
#include "timeline_rig.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// Checks what the "copy" entry of a message with an attachment does, from the menu entry to the
// clipboard. CopyRig joins the conversation actions to a downloader, a clipboard writer and a fake
// backend. A test stores a file there, shows it as message "m1" with content built here, chooses
// "copy" and then looks at the clipboard, the copied texts or the toasts. Downloads finish later
// in the event loop, so their results are awaited with retrying checks, while the absence of a
// result is checked after a fixed wait.
Json attachmentContent(const QString &url, const QString &fileName, const QString &mimeType,
                       const char *status = "ready", const char *scan = "ready",
                       const QString &caption = {}) {
    Json data = {{"attachmentId", "a1"},
                 {"fileName", toStd(fileName)},
                 {"mimeType", toStd(mimeType)},
                 {"url", toStd(url)},
                 {"byteSize", 10},
                 {"status", status},
                 {"scanStatus", scan}};
    if (!caption.isEmpty())
        data["caption"] = {{"text", toStd(caption)}};
    const char *type = mimeType.startsWith(u"image/") ? "image" : "file";
    return {{"type", type}, {"version", 1}, {"data", data}, {"fallback", toStd(fileName)}};
}

// The chat, time and sequence are fixed, which is enough because each test shows a single message.
Message messageOf(const QString &id, const QString &sender, Json content) {
    return Message::fromJson(Json{{"id", toStd(id)},
                                  {"chatId", toStd(rigChat)},
                                  {"senderId", toStd(sender)},
                                  {"createdAt", "2026-01-01T00:00:00Z"},
                                  {"sequence", 1},
                                  {"content", std::move(content)}});
}

// Encodes a plain red picture in memory; its size is what lets a test recognise it after the copy.
QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it must be filled before its colour can be
    // compared.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What the clipboard holds; the offscreen clipboard has no data at all once
// cleared.
bool clipboardHasImage() {
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasImage();
}
QList<QUrl> clipboardUrls() {
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data ? data->urls() : QList<QUrl>{};
}

// The conversation's actions below an attachments scope (when given) that
// downloads from the uploads backend on loopback and writes the clipboard
// into a cache folder of the test's own.
struct CopyRig {
    // The view gets its timeline, chat kind and own id before the actions are given the view. The
    // actions and the scope share the holder as parent, and leaving the scope out gives a
    // conversation without attachment support.
    explicit CopyRig(bool withScope = true) {
        view.setTimeline(&timeline.makeStore(false));
        view.setChatKind(u"group"_s);
        view.setSelfId(timeline.me);
        ConversationActions::Environment env;
        // Copied text lands in this list and not on the clipboard, so tests can tell a caption
        // copy from a file copy.
        env.writeText = [this](const QString &text) { texts << text; };
        actions = new ConversationActions(env, &holder);
        actions->setView(&view);
        if (withScope)
            new AttachmentsScope(
                &downloader, nullptr, &clipboard, [this] { return token; },
                uploads.backend.baseUrl(), &holder);
    }
    // The pointer is null when a test has already deleted the actions itself.
    ~CopyRig() {
        if (actions)
            actions->dispose();
    }

    // A ready file on the backend; answers its download address.
    QString stored(const QString &name, const QString &mimeType, const QByteArray &bytes) {
        return u"/v1/attachments/"_s + uploads.uploads.addFile(u"u1"_s, name, mimeType, bytes) +
               u"/download"_s;
    }
    // Sent by bob, so the message is not the user's own.
    void show(Json content) {
        TimelineStoreTestAccess::show(*view.timeline(),
                                      messageOf(u"m1"_s, timeline.bob, std::move(content)));
    }
    // Looks for the entry by key, whether it would copy the file or the caption.
    [[nodiscard]] bool offersCopy() {
        for (const auto &entry : actions->entriesFor(u"m1"_s))
            if (entry.key == u"copy")
                return true;
        return false;
    }
    [[nodiscard]] QString cacheCopy(const QString &name) const {
        return cache.path() + u"/velmorix-clipboard/"_s + name;
    }

    TimelineRig timeline;
    UploadsRig uploads;
    AttachmentDownloader downloader{&uploads.client, uploads.backend.baseUrl()};
    QTemporaryDir cache;
    PlatformAttachmentClipboard clipboard{QGuiApplication::clipboard(), cache.path()};
    std::optional<QString> token = u"tok"_s;
    ConversationViewState view;
    // Declared after the view, the downloader and the clipboard, so it is destroyed before them
    // and takes the actions and the scope, which point at them, along with it.
    QObject holder;
    ConversationActions *actions = nullptr;
    QStringList texts;
};

} // namespace

class TestAttachmentCopy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The clipboard is shared by the whole process: an image left by one case would satisfy the
    // next.
    void init() { QGuiApplication::clipboard()->clear(); }

    // "file": the entry copies the file; "text": the caption; "": no entry.
    void whichMessagesOfferTheFile_data() {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("scan");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("withScope");
        QTest::addColumn<QString>("copies");
        QTest::newRow("ready") << "ready"_ba
                               << "ready"_ba << QString() << true << u"file"_s;
        QTest::newRow("no attachments scope") << "ready"_ba
                                              << "ready"_ba << QString() << false << QString();
        QTest::newRow("being scanned") << "ready"_ba
                                       << "pending"_ba << QString() << true << QString();
        QTest::newRow("scan failed") << "ready"_ba
                                     << "failed"_ba << QString() << true << QString();
        QTest::newRow("still uploading") << "uploading"_ba
                                         << "ready"_ba << QString() << true << QString();
        QTest::newRow("being scanned, with a caption")
            << "ready"_ba
            << "pending"_ba << u"подпись"_s << true << u"text"_s;
        QTest::newRow("ready with a caption: the file wins")
            << "ready"_ba
            << "ready"_ba << u"подпись"_s << true << u"file"_s;
    }
    void whichMessagesOfferTheFile() {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, scan);
        QFETCH(QString, caption);
        QFETCH(bool, withScope);
        QFETCH(QString, copies);
        // Each row stores the same valid picture, so only the two states, the caption and the
        // scope can change the outcome.
        CopyRig rig(withScope);
        const QString url = rig.stored(u"photo.png"_s, u"image/png"_s, png(3, 2));
        rig.show(attachmentContent(url, u"photo.png"_s, u"image/png"_s, status.constData(),
                                   scan.constData(), caption));
        QCOMPARE(rig.offersCopy(), !copies.isEmpty());
        if (copies.isEmpty())
            return;
        // A caption is written at once and can be compared directly, while a file has to be
        // downloaded first, hence the retry at the end.
        rig.actions->choose(u"m1"_s, u"copy"_s);
        if (copies == u"text") {
            QCOMPARE(rig.texts, QStringList{caption});
            return;
        }
        QVERIFY(rig.texts.isEmpty());
        QTRY_VERIFY(clipboardHasImage());
    }

    void aPictureGoesOnTheClipboardAsAnImage() {
        CopyRig rig;
        rig.show(attachmentContent(rig.stored(u"photo.png"_s, u"image/png"_s, png(7, 5)),
                                   u"photo.png"_s, u"image/png"_s));
        rig.actions->choose(u"m1"_s, u"copy"_s);
        QTRY_VERIFY(clipboardHasImage());
        const QImage image = QGuiApplication::clipboard()->image();
        QCOMPARE(image.size(), QSize(7, 5));
        // The middle pixel of the 7 by 5 picture, which shows that the content arrived and not
        // just the size.
        QCOMPARE(image.pixelColor(3, 2), QColor(Qt::red));
        // Pictures need no file of their own.
        QVERIFY(!QFileInfo::exists(rig.cache.path() + u"/velmorix-clipboard"_s));
    }

    // Another file is a copy in the app's cache offered as a file; the
    // name the sender chose cannot lead it out of that folder.
    void aFileGoesOnTheClipboardAsACachedCopy() {
        CopyRig rig;
        const QByteArray pdf = "%PDF-1.4 отчёт";
        // The backend knows the file as report.pdf, while the message names it "../../report.pdf".
        // The copy is expected as velmorix-clipboard/report.pdf, with the folder parts dropped.
        rig.show(attachmentContent(rig.stored(u"report.pdf"_s, u"application/pdf"_s, pdf),
                                   u"../../report.pdf"_s, u"application/pdf"_s));
        rig.actions->choose(u"m1"_s, u"copy"_s);
        const QUrl copy = QUrl::fromLocalFile(rig.cacheCopy(u"report.pdf"_s));
        QTRY_COMPARE(clipboardUrls(), QList<QUrl>{copy});
        QFile file(copy.toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), pdf);
        // GNOME file managers read this format: the word "copy" on the first line, then the
        // encoded URL.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(u"x-special/gnome-copied-files"_s),
                 "copy\n" + copy.toEncoded());
    }

    void failuresBecomeToasts_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("toast");
        QTest::newRow("file gone from the server") << u"gone"_s << u"Файл недоступен"_s;
        QTest::newRow("picture that does not decode")
            << u"broken picture"_s << u"Не удалось скопировать вложение"_s;
        QTest::newRow("no clipboard writer")
            << u"no writer"_s << u"Не удалось скопировать вложение"_s;
    }
    void failuresBecomeToasts() {
        QFETCH(QString, failure);
        QFETCH(QString, toast);
        CopyRig rig;
        // Text served as image/png: the download succeeds and decoding fails. This is the "broken
        // picture" case; the other two replace the address.
        QString url = rig.stored(u"photo.png"_s, u"image/png"_s, "not a picture");
        if (failure == u"gone")
            url = u"/v1/attachments/missing/download"_s;
        if (failure == u"no writer") {
            // The old scope is deleted first, so that the holder has only the new one, whose
            // clipboard writer is null.
            delete rig.holder.findChild<AttachmentsScope *>();
            new AttachmentsScope(
                &rig.downloader, nullptr, nullptr, [] { return u"tok"_s; },
                rig.uploads.backend.baseUrl(), &rig.holder);
            // A valid picture, so that the failure can only come from the absent writer.
            url = rig.stored(u"photo.png"_s, u"image/png"_s, png(2, 2));
        }
        rig.show(attachmentContent(url, u"photo.png"_s, u"image/png"_s));
        // Attached before the choice, so that a toast raised at once is counted too. The signal's
        // first argument is the text and its second the tone.
        QSignalSpy toasts(rig.actions, &ConversationActions::toastRequested);
        rig.actions->choose(u"m1"_s, u"copy"_s);
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(), toast);
        QCOMPARE(toasts[0][1].toInt(), int(AppToastTone::Failure));
        QVERIFY(!clipboardHasImage());
    }

    // Signed out: nothing is fetched and nothing is said; a view closed
    // during the download drops the result.
    void withoutSessionOrViewNothingHappens() {
        {
            CopyRig rig;
            // The scope reads the token through its callback, so clearing it here takes effect
            // although the scope already exists.
            rig.token.reset();
            rig.show(attachmentContent(rig.stored(u"photo.png"_s, u"image/png"_s, png(2, 2)),
                                       u"photo.png"_s, u"image/png"_s));
            QSignalSpy toasts(rig.actions, &ConversationActions::toastRequested);
            rig.actions->choose(u"m1"_s, u"copy"_s);
            // Nothing is expected to happen, so there is no condition to poll for, only time to
            // give.
            QTest::qWait(100);
            QCOMPARE(rig.uploads.requestsTo("GET", u"/v1/attachments/"_s), 0);
            QVERIFY(toasts.isEmpty());
        }
        {
            CopyRig rig;
            rig.show(attachmentContent(rig.stored(u"photo.png"_s, u"image/png"_s, png(2, 2)),
                                       u"photo.png"_s, u"image/png"_s));
            rig.actions->choose(u"m1"_s, u"copy"_s);
            // Deleted before the event loop runs again, while the download is still under way.
            delete rig.actions;
            // Keeps the rig's destructor from disposing the deleted object.
            rig.actions = nullptr;
            // Proves that the download really began; the wait after it gives the answer time to
            // arrive and be dropped.
            QTRY_VERIFY(rig.uploads.requestsTo("GET", u"/v1/attachments/"_s) > 0);
            QTest::qWait(200);
            QVERIFY(!clipboardHasImage());
        }
    }
};

QTEST_MAIN(TestAttachmentCopy)
#include "test_attachment_copy.moc"
