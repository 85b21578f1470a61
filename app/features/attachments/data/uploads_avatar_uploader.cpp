/*
 * Takes an avatar picture from the picker to a scanned attachment on the backend. pickAndUpload
 * runs the picker and the caller's crop step, then hands the file to upload, which checks it, gets
 * a grant, puts the bytes to storage, completes the upload and lets awaitScan poll until the scan
 * settles. Backing out of the pick or crop gives none, while the expected upload failures come
 * back as an AvatarUpload with an error text. One token, read at the start of upload, serves the
 * grant, the completion and the polls.
 */
#include "features/attachments/data/uploads_avatar_uploader.h"

#include <QCoroTimer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// The cast cuts off fractions of a millisecond, so a wait below one millisecond becomes zero.
QCoro::Task<void> plainWait(Micros duration) {
    co_await QCoro::sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
}

AvatarUpload failure(QString text) {
    AvatarUpload answer;
    answer.error = std::move(text);
    return answer;
}

} // namespace

// An empty function counts as not given and is replaced here, so m_transports and m_wait can be
// called later without a check.
UploadsAvatarUploader::UploadsAvatarUploader(UploadsApi *uploads, TokenGetter token,
                                             QString purpose, Picker picker,
                                             UploadTransportFactory transports, Wait wait)
    : m_uploads(uploads)
    , m_token(std::move(token))
    , m_purpose(std::move(purpose))
    , m_picker(std::move(picker))
    , m_transports(transports ? std::move(transports) : platformUploadTransports())
    , m_wait(wait ? std::move(wait) : Wait(plainWait)) {
}

QCoro::Task<std::optional<AvatarUpload>> UploadsAvatarUploader::pickAndUpload(Crop crop,
                                                                              Progress onProgress) {
    // The uploader is owned by the composition root, which outlives every
    // screen that starts a pick; only the members copied here are used after
    // the first suspension that the caller may outlive.
    Picker picker = m_picker;
    auto picking = picker();
    const std::vector<PickedFile> picked = co_await std::move(picking);
    if (picked.empty())
        co_return std::nullopt;
    // Only the first picked file is used; further ones are ignored.
    auto cropping = crop(picked.front());
    const std::optional<PickedFile> cropped = co_await std::move(cropping);
    if (!cropped)
        co_return std::nullopt;
    auto uploading = upload(*cropped, std::move(onProgress));
    co_return co_await std::move(uploading);
}

// The first objection wins. The type is compared in lower case, so IMAGE/PNG passes, and the limit
// is inclusive: 5000000 bytes pass, 5000001 do not.
std::optional<QString> UploadsAvatarUploader::refuse(const PickedFile &file) {
    static const QStringList accepted = {u"image/jpeg"_s, u"image/png"_s, u"image/webp"_s};
    if (file.locator.isEmpty())
        return u"Не удалось прочитать файл"_s;
    if (!accepted.contains(file.mimeType.toLower()))
        return u"Подойдёт JPEG, PNG или WebP"_s;
    if (file.size > maxBytes)
        return u"Файл больше 5 МБ"_s;
    return std::nullopt;
}

QCoro::Task<AvatarUpload> UploadsAvatarUploader::upload(PickedFile file, Progress onProgress) {
    if (const std::optional<QString> objection = refuse(file))
        co_return failure(*objection);
    // A missing getter, no token and an empty token all end as an expired session, before any
    // request is made.
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token || token->isEmpty())
        co_return failure(u"Сессия истекла"_s);
    UploadsApi *uploads = m_uploads;
    const UploadTransportFactory transports = m_transports;
    try {
        auto granting =
            uploads->createGrant(file.mimeType, file.name, file.size, *token, m_purpose);
        const UploadGrant grant = co_await std::move(granting);
        // Made anew for each upload, because a transport serves one transfer and stays cancelled
        // once cancelled.
        const std::shared_ptr<UploadTransport> transport = transports();
        // At least 1, so that an empty file does not divide by zero. With 5000000 bytes, a total
        // of 2500000 is reported as 0.5.
        const double whole = double(std::max<std::int64_t>(file.size, 1));
        UploadTransport::Progress progress = [onProgress, whole](std::int64_t sent) {
            if (onProgress)
                onProgress(double(sent) / whole);
        };
        try {
            auto put = transport->put(file, grant.headers, progress, grant.uploadUrl);
            co_await std::move(put);
        } catch (...) {
            // Cancelled on failure as on success, then rethrown so that the handlers below choose
            // the text.
            transport->cancel();
            throw;
        }
        transport->cancel();
        auto completing = uploads->complete(grant.id, *token);
        const Attachment completed = co_await std::move(completing);
        auto scanning = awaitScan(grant.id, *token, completed);
        const Attachment settled = co_await std::move(scanning);
        // A scan still pending when awaitScan gives up also ends here, as a failure.
        if (settled.status != UploadStatus::ready || settled.scanStatus != ScanStatus::ready)
            co_return failure(u"Изображение не прошло проверку безопасности"_s);
        AvatarUpload answer;
        answer.attachmentId = settled.id;
        answer.file = file;
        co_return answer;
    } catch (const UploadRefusedException &) {
        // Must stand before the handler of its base class UploadsApiException, which would
        // otherwise catch it and show the general message for files.
        co_return failure(u"Такое изображение загрузить нельзя"_s);
    } catch (const UploadsApiException &e) {
        co_return failure(e.message());
    } catch (const UploadTransportException &e) {
        co_return failure(e.retryable() ? u"Фото не загрузилось"_s
                                        : u"Не удалось прочитать файл"_s);
    } catch (const UploadCancelledException &) {
        co_return failure(u"Загрузка прервана"_s);
    }
}

// Polls by repeating complete, and may return an attachment that is still pending, so the caller
// has to check. An exception from a poll ends the wait and reaches the handlers in upload.
QCoro::Task<Attachment> UploadsAvatarUploader::awaitScan(QString uploadId, QString token,
                                                         Attachment attachment) {
    if (attachment.scanStatus != ScanStatus::pending)
        co_return attachment;
    UploadsApi *uploads = m_uploads;
    const Wait wait = m_wait;
    const Micros limit = std::chrono::seconds(20);
    const Micros longest = std::chrono::seconds(3);
    Micros delay = std::chrono::milliseconds(400);
    Micros waited{0};
    // The pauses are 0.4, 0.8, 1.6 and then 3 seconds each. After eight of them 17.8 seconds are
    // counted, still below 20, so a ninth follows and the loop ends at 20.8. Only pauses count,
    // not the time the requests take.
    while (attachment.scanStatus == ScanStatus::pending && waited < limit) {
        auto pause = wait(delay);
        co_await std::move(pause);
        waited += delay;
        delay = std::min(delay * 2, longest);
        auto polling = uploads->complete(uploadId, token);
        attachment = co_await std::move(polling);
    }
    co_return attachment;
}

} // namespace velmorix
