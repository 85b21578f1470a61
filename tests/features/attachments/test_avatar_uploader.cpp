/*
 * Tests the avatar upload against a fake backend: local refusals, the grant, the storage put and
 * the polling of the scan. uploader() wires the class under test to the fixture's members, so a
 * test steers it by setting m_token or m_picked and reads the pauses back from m_waits. The pauses
 * are recorded but not slept, which lets the whole polling schedule run at once. Failures come
 * back as a text in AvatarUpload, and an absent AvatarUpload means that nothing was picked or the
 * crop was cancelled.
 */
#include "features/attachments/data/uploads_avatar_uploader.h"
#include "picture_fixture.h"
#include "support/await_task.h"
#include "uploads_rig.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Finishes without suspending, so a recorded pause costs no real time.
QCoro::Task<void> noWait() {
    co_return;
}

QCoro::Task<std::vector<PickedFile>> answerPicked(std::vector<PickedFile> files) {
    co_return files;
}

QCoro::Task<std::optional<PickedFile>> answerCropped(std::optional<PickedFile> file) {
    co_return file;
}

} // namespace

class TestAvatarUploader : public QObject {
    Q_OBJECT
    std::unique_ptr<test::UploadsRig> m_rig;
    // Empty stands for no session, which differs from a token that the backend rejects.
    std::optional<QString> m_token;
    std::vector<Micros> m_waits;
    std::vector<PickedFile> m_picked;

    // The callbacks read the members when they are called, not when the uploader is made, so a
    // test may change the token or the picked files between calls. They hold `this`, and the api
    // belongs to m_rig, so the uploader must not outlive the test.
    std::unique_ptr<UploadsAvatarUploader> uploader(QString purpose = u"user_avatar"_s) {
        return std::make_unique<UploadsAvatarUploader>(
            &m_rig->api, [this] { return m_token; }, std::move(purpose),
            [this] { return answerPicked(m_picked); }, UploadTransportFactory(),
            [this](Micros wait) {
                m_waits.push_back(wait);
                return noWait();
            });
    }
    PickedFile picture(const QString &name = u"avatar.png"_s) {
        return m_rig->file(name, test::png(64, 48), u"image/png"_s);
    }
    int requests() const { return int(m_rig->backend.requests().size()); }
    // Adds up before converting, because duration_cast drops fractions and converting each pause
    // could lose some.
    static qint64 waited(const std::vector<Micros> &waits) {
        Micros total{0};
        for (Micros w : waits)
            total += w;
        return std::chrono::duration_cast<std::chrono::milliseconds>(total).count();
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so no request, pause or
    // token carries over.
    void init() {
        m_rig = std::make_unique<test::UploadsRig>();
        m_token = u"tok"_s;
        m_waits.clear();
        m_picked.clear();
    }
    void cleanup() { m_rig.reset(); }

    void refusalsMakeNoRequest_data() {
        QTest::addColumn<QString>("locator");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("no path") << QString() << u"image/png"_s << qint64(10)
                                 << u"Не удалось прочитать файл"_s;
        QTest::newRow("gif") << u"/x.gif"_s << u"image/gif"_s << qint64(10)
                             << u"Подойдёт JPEG, PNG или WebP"_s;
        QTest::newRow("video") << u"/x.mp4"_s << u"video/mp4"_s << qint64(10)
                               << u"Подойдёт JPEG, PNG или WebP"_s;
        // One byte over the limit, which is 5,000,000 and not a power of two. The upper-case type
        // shows that the size is the reason, since letter case does not make PNG unsupported.
        QTest::newRow("over 5 MB")
            << u"/x.png"_s << u"image/PNG"_s << qint64(5'000'001) << u"Файл больше 5 МБ"_s;
    }
    void refusalsMakeNoRequest() {
        QFETCH(QString, locator);
        QFETCH(QString, mime);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        PickedFile file{u"f"_s, size, mime, locator, {}, {}};
        // The temporary uploader lives until the end of the full expression, and so through the
        // whole awaited task. The paths in the table need not exist, because the refusal comes
        // from the description of the file.
        const AvatarUpload answer = test::awaitTask(uploader()->upload(file));
        QCOMPARE(answer.error, std::optional<QString>(error));
        QVERIFY(!answer.attachmentId);
        QCOMPARE(requests(), 0);
    }

    void limitsAtTheEdges() {
        // Exactly 5,000,000 bytes still passes; refuse() answers empty when it has no objection.
        QVERIFY(!UploadsAvatarUploader::refuse({u"a"_s, 5'000'000, u"image/WEBP"_s, u"/a"_s}));
        QVERIFY(!UploadsAvatarUploader::refuse({u"a"_s, 1, u"image/jpeg"_s, u"/a"_s}));
    }

    void noSessionMakesNoRequest() {
        m_token.reset();
        const AvatarUpload answer = test::awaitTask(uploader()->upload(picture()));
        QCOMPARE(answer.error, std::optional<QString>(u"Сессия истекла"_s));
        QCOMPARE(requests(), 0);
    }

    void readyAtTheThirdPoll() {
        // The scan stays pending for three polls. The pauses before them are 400, 800 and 1600 ms,
        // 2800 in total.
        m_rig->uploads.setScanPolls(3);
        QList<double> fractions;
        const PickedFile file = picture();
        const AvatarUpload answer =
            test::awaitTask(uploader()->upload(file, [&fractions](double f) { fractions << f; }));
        QVERIFY2(!answer.error, qPrintable(answer.error.value_or(QString())));
        QVERIFY(answer.attachmentId);
        QCOMPARE(answer.file, std::optional<PickedFile>(file));
        QCOMPARE(waited(m_waits), 2800);
        // The first completion call plus three polls make four, since a poll repeats the
        // completion request.
        QCOMPARE(m_rig->uploads.completions(*answer.attachmentId), 4);
        QVERIFY(!fractions.isEmpty());
        QCOMPARE(fractions.last(), 1.0);
        // The first request creates the upload and must carry the purpose given to the uploader.
        const auto create = m_rig->backend.requests().front();
        QCOMPARE(QString::fromStdString(create.json().at("purpose").get<std::string>()),
                 u"user_avatar"_s);
    }

    void aScanThatStaysPendingFailsAfterNinePolls() {
        // Far more than the uploader is willing to poll, so its own limit ends the wait.
        m_rig->uploads.setScanPolls(100);
        const AvatarUpload answer = test::awaitTask(uploader(u"chat_avatar"_s)->upload(picture()));
        QCOMPARE(answer.error,
                 std::optional<QString>(u"Изображение не прошло проверку безопасности"_s));
        std::vector<qint64> waits;
        for (Micros w : m_waits)
            waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(w).count());
        // The pause doubles until the next step, 3200, would pass the cap of 3000 ms, and stays
        // there.
        QCOMPARE(waits, (std::vector<qint64>{400, 800, 1600, 3000, 3000, 3000, 3000, 3000, 3000}));
        // One completion call and nine polls. The trailing slash limits the count to calls on an
        // existing upload, so the creating request is left out.
        QCOMPARE(m_rig->requestsTo("POST", u"/v1/uploads/"_s), 10);
    }

    void aFailedScanIsRefused() {
        // The bytes equal those of other tests, so it is the file name that makes the fake scan
        // fail. A final verdict ends the upload without a single pause.
        const AvatarUpload answer = test::awaitTask(uploader()->upload(picture(u"eicar.png"_s)));
        QCOMPARE(answer.error,
                 std::optional<QString>(u"Изображение не прошло проверку безопасности"_s));
        QVERIFY(m_waits.empty());
    }

    void storageFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("server") << 503 << u"Фото не загрузилось"_s;
        QTest::newRow("refused") << 403 << u"Не удалось прочитать файл"_s;
    }
    void storageFailures() {
        QFETCH(int, status);
        QFETCH(QString, error);
        m_rig->uploads.failNextPuts(status);
        const AvatarUpload answer = test::awaitTask(uploader()->upload(picture()));
        QCOMPARE(answer.error, std::optional<QString>(error));
        // After a failed put there is nothing to complete, so the upload must stop before that
        // call. The status decides the text: 503 and 403 are reported differently.
        QCOMPARE(m_rig->requestsTo("POST", u"/v1/uploads/"_s), 0);
    }

    void grantFailures() {
        // The backend refuses an empty picture as an invalid upload.
        PickedFile empty = picture();
        // Only the declared size is changed. Zero passes the local checks, so the refusal has to
        // come from the backend's answer.
        empty.size = 0;
        const AvatarUpload refused = test::awaitTask(uploader()->upload(empty));
        QCOMPARE(refused.error, std::optional<QString>(u"Такое изображение загрузить нельзя"_s));
        // The token is present, so unlike a missing session this one sends a request and learns of
        // the expiry from the reply.
        m_token = u"stale"_s;
        const AvatarUpload expired = test::awaitTask(uploader()->upload(picture()));
        QCOMPARE(expired.error, std::optional<QString>(UploadsSessionInvalidException().message()));
    }

    void pickCropAndUpload() {
        auto avatars = uploader();
        m_picked = {};
        std::optional<AvatarUpload> nothing = test::awaitTask(
            avatars->pickAndUpload([](PickedFile) { return answerCropped(std::nullopt); }, {}));
        QVERIFY(!nothing);

        // Of several picked files just the first goes to the crop step. Cancelling there ends the
        // flow before the network is touched.
        m_picked = {picture(u"first.png"_s), picture(u"second.png"_s)};
        QStringList cropped;
        std::optional<AvatarUpload> cancelled = test::awaitTask(avatars->pickAndUpload(
            [&cropped](PickedFile f) {
                cropped << f.name;
                return answerCropped(std::nullopt);
            },
            {}));
        QVERIFY(!cancelled);
        QCOMPARE(cropped, QStringList{u"first.png"_s});
        QCOMPARE(requests(), 0);

        // The crop step hands over a PNG whatever was picked.
        m_picked = {m_rig->file(u"clip.gif"_s, "GIF89a", u"image/gif"_s)};
        // The type check applies to what the crop step returns. The picked GIF would be refused by
        // upload() itself, yet its framed PNG goes through.
        const PickedFile framed = picture(u"framed.png"_s);
        std::optional<AvatarUpload> done = test::awaitTask(
            avatars->pickAndUpload([framed](PickedFile) { return answerCropped(framed); }, {}));
        QVERIFY(done);
        QVERIFY(done->attachmentId);
        QCOMPARE(done->file->name, u"framed.png"_s);
    }
};

// No window is shown here, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestAvatarUploader)
#include "test_avatar_uploader.moc"
