/*
 * Checks the attachment records as plain values, with no window or network. JSON is read into an
 * attachment and written back, message content is read by its own, looser rules, and a pending
 * upload is turned into a provisional attachment. Around these stand the readiness rules, the size
 * and duration texts and the blocked file types. Each test builds its own records, so they can run
 * in any order.
 */
#include "core/errors.h"
#include "features/attachments/domain/attachment.h"
#include "features/attachments/domain/pending_upload.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

class TestAttachmentRecords : public QObject {
    Q_OBJECT

    static Attachment video() {
        // A video with every status ready; tests then change one field to see its effect alone.
        Attachment a;
        a.id = u"a1"_s;
        a.mimeType = u"video/mp4"_s;
        a.status = UploadStatus::ready;
        a.scanStatus = ScanStatus::ready;
        a.previewStatus = PreviewStatus::ready;
        a.playbackStatus = PreviewStatus::ready;
        return a;
    }

private Q_SLOTS:
    void fromJsonDefaultsEverythingButTheId() {
        const Attachment a = Attachment::fromJson(Json{{"id", "a1"}});
        QCOMPARE(a.id, u"a1"_s);
        QCOMPARE(a.fileName, QString());
        QCOMPARE(a.mimeType, u"application/octet-stream"_s);
        QCOMPARE(a.byteSize, 0);
        QCOMPARE(a.downloadUrl, QString());
        QCOMPARE(a.status, UploadStatus::pending);
        QCOMPARE(a.scanStatus, ScanStatus::pending);
        QCOMPARE(a.previewStatus, PreviewStatus::pending);
        QCOMPARE(a.playbackStatus, PreviewStatus::pending);
        // Unknown measures stay empty instead of becoming 0, and the writer below turns them into
        // null.
        QVERIFY(!a.previewUrl && !a.width && !a.height && !a.durationMs);
    }

    void fromJsonRefusals_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("typeError"); // else a format error
        // Two kinds of refusal: anything wrong with the id, even a number in its place, is a
        // format error, while a wrong type in another field is a type error.
        QTest::newRow("no id") << QByteArray(R"({"fileName":"a"})") << false;
        QTest::newRow("empty id") << QByteArray(R"({"id":""})") << false;
        QTest::newRow("numeric id") << QByteArray(R"({"id":5})") << false;
        QTest::newRow("numeric fileName") << QByteArray(R"({"id":"a","fileName":5})") << true;
        QTest::newRow("text width") << QByteArray(R"({"id":"a","width":"5"})") << true;
        // A fractional size is refused, not cut down to 1.
        QTest::newRow("real byteSize") << QByteArray(R"({"id":"a","byteSize":1.5})") << true;
    }
    void fromJsonRefusals() {
        QFETCH(QByteArray, json);
        QFETCH(bool, typeError);
        // Both handlers check the flag, so the wrong kind of exception fails the row just as
        // acceptance does.
        try {
            (void)Attachment::fromJson(parseJson(json));
            QFAIL("accepted");
        } catch (const JsonTypeError &) {
            QVERIFY(typeError);
        } catch (const FormatException &e) {
            QVERIFY(!typeError);
            QCOMPARE(QByteArray(e.what()), QByteArray("attachment without an id"));
        }
    }

    void statusesMapExactly_data() {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("preview");
        QTest::newRow("ready") << u"ready"_s << int(UploadStatus::ready)
                               << int(PreviewStatus::ready);
        QTest::newRow("failed") << u"failed"_s << int(UploadStatus::failed)
                                << int(PreviewStatus::failed);
        // Only previews and playback know this word; for upload and scan it falls back to pending,
        // as an unknown word does. Matching is case-sensitive, so "Ready" in the next row is
        // unknown to all four fields.
        QTest::newRow("unsupported")
            << u"unsupported"_s << int(UploadStatus::pending) << int(PreviewStatus::unsupported);
        QTest::newRow("other case")
            << u"Ready"_s << int(UploadStatus::pending) << int(PreviewStatus::pending);
    }
    void statusesMapExactly() {
        QFETCH(QString, wire);
        QFETCH(int, status);
        QFETCH(int, preview);
        // One word goes into all four status fields, so each row checks both mappings at once.
        const Json json{{"id", "a"},
                        {"status", toStd(wire)},
                        {"scanStatus", toStd(wire)},
                        {"previewStatus", toStd(wire)},
                        {"playbackStatus", toStd(wire)}};
        const Attachment a = Attachment::fromJson(json);
        QCOMPARE(int(a.status), status);
        // Compared with the number of an UploadStatus, so this relies on the scan values having
        // the same numbers as the upload ones.
        QCOMPARE(int(a.scanStatus), status);
        QCOMPARE(int(a.previewStatus), preview);
        QCOMPARE(int(a.playbackStatus), preview);
    }

    void toJsonRoundTripsWithoutTheLocator() {
        Attachment a = video();
        a.fileName = u"клип.mp4"_s;
        // Larger than 32 bits can hold, so a narrowed size would show up in the text and in the
        // record read back.
        a.byteSize = 5'000'000'000;
        a.downloadUrl = u"/v1/attachments/a1/download"_s;
        a.previewUrl = u"/p"_s;
        a.width = 640;
        a.height = 480;
        a.durationMs = 1234;
        a.localLocator = u"/tmp/x"_s;
        const Json json = a.toJson();
        // The dumped bytes are compared, which fixes the order of the keys as well as their
        // values. The local locator set above must not appear.
        QCOMPARE(QByteArray::fromStdString(json.dump()),
                 QByteArray(R"({"id":"a1","fileName":"клип.mp4","mimeType":"video/mp4",)"
                            R"("byteSize":5000000000,"downloadUrl":"/v1/attachments/a1/download",)"
                            R"("status":"ready","scanStatus":"ready","previewUrl":"/p",)"
                            R"("previewStatus":"ready","playbackStatus":"ready","width":640,)"
                            R"("height":480,"durationMs":1234})"));
        Attachment back = Attachment::fromJson(json);
        // The parsed copy cannot have a locator, so it is dropped here before the whole records
        // are compared.
        a.localLocator.reset();
        QCOMPARE(back, a);
        // Empty optionals are written as null, not left out, so the set of keys is the same for a
        // bare record.
        QCOMPARE(QByteArray::fromStdString(Attachment::fromJson(Json{{"id", "b"}}).toJson().dump()),
                 QByteArray(R"({"id":"b","fileName":"","mimeType":"application/octet-stream",)"
                            R"("byteSize":0,"downloadUrl":"","status":"pending",)"
                            R"("scanStatus":"pending","previewUrl":null,)"
                            R"("previewStatus":"pending","playbackStatus":"pending",)"
                            R"("width":null,"height":null,"durationMs":null})"));
    }

    void tryFromReadsMessageContent() {
        // Message content names two fields differently: attachmentId for the id and url for the
        // download URL. Unlike toJson's output, it may carry a local locator, which is kept.
        const Json content{{"attachmentId", "a1"},
                           {"fileName", "f.pdf"},
                           {"mimeType", "application/pdf"},
                           {"byteSize", 10},
                           {"url", "/v1/attachments/a1/download"},
                           {"localLocator", "/tmp/f.pdf"}};
        const auto a = Attachment::tryFrom(content);
        QVERIFY(a);
        // Without status keys, upload and scan count as ready here, where fromJson would say
        // pending. The preview still starts as pending, and a scanStatus that is present wins over
        // the default.
        QCOMPARE(a->status, UploadStatus::ready);
        QCOMPARE(a->scanStatus, ScanStatus::ready);
        QCOMPARE(a->previewStatus, PreviewStatus::pending);
        QCOMPARE(a->downloadUrl, u"/v1/attachments/a1/download"_s);
        QCOMPARE(a->localLocator, std::optional<QString>(u"/tmp/f.pdf"_s));
        Json pending = content;
        pending["scanStatus"] = "pending";
        QCOMPARE(Attachment::tryFrom(pending)->scanStatus, ScanStatus::pending);
        // These five keys are required. The content is copied on each turn, so exactly one is
        // missing at a time and the result is empty, not an exception.
        for (const char *key : {"url", "attachmentId", "fileName", "mimeType", "byteSize"}) {
            Json missing = content;
            missing.erase(key);
            QVERIFY2(!Attachment::tryFrom(missing), key);
        }
        Json wrong = content;
        wrong["width"] = "wide";
        // A wrong type still throws, even in an optional field, so an empty result does not cover
        // every bad input.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, (void)Attachment::tryFrom(wrong));
    }

    void readiness() {
        Attachment v = video();
        QVERIFY(v.isReadyForConsumption());
        // With upload, scan and preview still ready, playback alone makes the video not ready.
        v.playbackStatus = PreviewStatus::unsupported;
        QVERIFY(!v.isReadyForConsumption());
        Attachment pdf;
        pdf.mimeType = u"application/pdf"_s;
        pdf.status = UploadStatus::ready;
        pdf.scanStatus = ScanStatus::ready;
        // The preview is still at its default here, so a document does not wait for one.
        QVERIFY(pdf.isReadyForConsumption());
        Attachment picture = pdf;
        picture.mimeType = u"image/png"_s;
        QVERIFY(!picture.isReadyForConsumption());
        // A picture waits only while its preview is pending: a failed one lets it through, since
        // there is nothing more to wait for. The scan must still be ready, as the next step shows.
        picture.previewStatus = PreviewStatus::failed;
        QVERIFY(picture.isReadyForConsumption());
        picture.scanStatus = ScanStatus::pending;
        QVERIFY(!picture.isReadyForConsumption());
        QVERIFY(!picture.hasPreview());
        picture.previewStatus = PreviewStatus::ready;
        // A ready status is not enough for a preview; the URL must be there and not empty.
        picture.previewUrl = u""_s;
        QVERIFY(!picture.hasPreview());
        picture.previewUrl = u"/p"_s;
        QVERIFY(picture.hasPreview());
    }

    void byteSizes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << u"0 Б"_s;
        QTest::newRow("1023") << qint64(1023) << u"1023 Б"_s;
        // Units step by 1024 with at most one decimal, after a comma: 1536 / 1024 is 1,5, while
        // 2048 / 1024 drops the zero and gives 2.
        QTest::newRow("1536") << qint64(1536) << u"1,5 КБ"_s;
        QTest::newRow("2048") << qint64(2048) << u"2 КБ"_s;
        QTest::newRow("150 KiB") << qint64(150 * 1024) << u"150 КБ"_s;
        // 102359 / 1024 is about 99.96, which rounds to 100.0 and must print without the decimal.
        QTest::newRow("99.96 KiB") << qint64(102359) << u"100 КБ"_s;
        QTest::newRow("1 MiB + half") << qint64(1024 * 1024 * 3 / 2) << u"1,5 МБ"_s;
        // Gigabytes are the largest unit, so 5 * 1024 of them are shown. The first factor is
        // already qint64, which keeps the product from overflowing int.
        QTest::newRow("5 TiB") << qint64(5) * 1024 * 1024 * 1024 * 1024 << u"5120 ГБ"_s;
    }
    void byteSizes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(readableByteSize(bytes), text);
    }

    void durations() {
        using std::chrono::seconds;
        // Minutes are shown even when 0, and seconds take two digits.
        QCOMPARE(readableDuration(seconds(7)), u"0:07"_s);
        QCOMPARE(readableDuration(seconds(725)), u"12:05"_s);
        // 3723 is 3600 + 2 * 60 + 3. The hours part appears only when there are hours, and the
        // minutes are then padded as well.
        QCOMPARE(readableDuration(seconds(3723)), u"1:02:03"_s);
    }

    void pickedFilesAreBlockedByExactType() {
        PickedFile f;
        for (const QString &type : {u"image/svg+xml"_s, u"text/html"_s, u"application/x-sh"_s,
                                    u"application/x-msdownload"_s, u"text/javascript"_s}) {
            // Nothing but the type is set, so the type alone is enough to block a file.
            f.mimeType = type;
            QVERIFY2(f.isBlocked(), qPrintable(type));
        }
        f.mimeType = u"Text/HTML"_s;
        QVERIFY(!f.isBlocked());
    }

    void copyWithClearsTheError() {
        PendingUpload u;
        u.id = u"u1"_s;
        const PendingUpload failed =
            u.copyWith({.phase = UploadPhase::failed, .error = u"плохо"_s, .isRetryable = false});
        QCOMPARE(failed.error, std::optional<QString>(u"плохо"_s));
        // The two omitted fields behave differently: a missing error clears the old one, while a
        // missing isRetryable keeps the earlier false. A retry therefore does not carry the old
        // message along.
        const PendingUpload again = failed.copyWith({.phase = UploadPhase::uploading});
        QVERIFY(!again.error);
        QCOMPARE(again.isRetryable, false);
        QCOMPARE(again.id, u"u1"_s);
    }

    void provisionalAttachments_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<int>("preview");
        QTest::addColumn<int>("playback");
        // Preview and playback start as pending only where the type can have them: both for a
        // video, the preview alone for a picture, neither for a PDF.
        QTest::newRow("video") << u"video/mp4"_s << int(PreviewStatus::pending)
                               << int(PreviewStatus::pending);
        QTest::newRow("pdf") << u"application/pdf"_s << int(PreviewStatus::unsupported)
                             << int(PreviewStatus::unsupported);
        QTest::newRow("picture") << u"image/png"_s << int(PreviewStatus::pending)
                                 << int(PreviewStatus::unsupported);
    }
    void provisionalAttachments() {
        QFETCH(QString, mime);
        QFETCH(int, preview);
        QFETCH(int, playback);
        PendingUpload u;
        u.id = u"u1"_s;
        // Filled by position: 42 becomes the byte size and 3 the width checked below.
        u.file = PickedFile{u"f"_s, 42, mime, u"/tmp/f"_s, 3, 4};
        // Without an operation id there is no message attachment yet. The optimistic one exists
        // already, but with an empty download URL.
        QVERIFY(!u.messageAttachment());
        QCOMPARE(u.optimisticAttachment().downloadUrl, QString());
        u.operationId = u"op"_s;
        const Attachment a = *u.messageAttachment();
        QCOMPARE(a.id, u"u1"_s);
        // The path is built from the upload's own id, not from the operation id, which only has to
        // be present.
        QCOMPARE(a.downloadUrl, u"/v1/attachments/u1/download"_s);
        QCOMPARE(a.byteSize, 42);
        QCOMPARE(a.width, std::optional<std::int64_t>(3));
        QCOMPARE(a.localLocator, std::optional<QString>(u"/tmp/f"_s));
        QCOMPARE(a.status, UploadStatus::pending);
        QCOMPARE(int(a.previewStatus), preview);
        QCOMPARE(int(a.playbackStatus), playback);
        // Having a message attachment does not make the upload sendable; its phase is still the
        // default one.
        QVERIFY(!u.isSendable());
    }
};

QTEST_GUILESS_MAIN(TestAttachmentRecords)
#include "test_attachment_records.moc"
