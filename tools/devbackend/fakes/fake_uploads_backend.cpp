/*
 * Imitates an upload service with signed storage links, keeping the bytes in a folder and the
 * records in m_uploads. An upload passes through create, which answers a signed PUT address, then
 * store, which writes the bytes, then complete, which polls a pretended scan until it ends and
 * process reads the picture. After that, redirect hands out short-lived signed links, which serve
 * checks before it answers with the file. Records can be carried over with snapshot and restore,
 * but the signing secret is drawn anew for each instance, so links from an earlier one no longer
 * verify.
 */
#include "fake_uploads_backend.h"

#include "core/errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmorix::test {
namespace {

// The longest side of a preview, in pixels.
constexpr int previewEdge = 320;

QString text(const Json &object, std::string_view key) {
    return stringField(object, key).value_or(QString());
}

// An exact, case-sensitive match; attachmentOf reports playback as unsupported for other video
// types.
bool isPlayable(const QString &contentType) {
    static const QStringList known = {u"video/mp4"_s, u"video/webm"_s, u"video/quicktime"_s,
                                      u"video/x-m4v"_s};
    return known.contains(contentType);
}

QByteArray randomSecret() {
    QByteArray secret(32, '\0');
    // Eight 32-bit words fill exactly the 32 bytes.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secret.data()), 8);
    return secret;
}

} // namespace

FakeUploadsBackend::FakeUploadsBackend(FakeBackend &backend, Authorizer authorize, QString folder,
                                       Clock clock)
    : m_backend(backend)
    , m_authorize(std::move(authorize))
    , m_folder(std::move(folder))
    , m_clock(std::move(clock))
    , m_secret(randomSecret()) {
    QDir().mkpath(m_folder);
    // The execute bit is needed too, since a Unix directory cannot be entered without it.
    QFile::setPermissions(m_folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    installRoutes();
}

// Arms the next count PUTs to fail with this status. With afterStoring the bytes are written
// before the error is sent, so a client sees a failure for an upload that did arrive. A new call
// replaces whatever was left of the previous one.
void FakeUploadsBackend::failNextPuts(int status, int count, bool afterStoring) {
    m_failStatus = status;
    m_failAfterStoring = afterStoring;
    m_failingPuts = count;
}

bool FakeUploadsBackend::isStored(const QString &id) const {
    return m_uploads.contains(id) && m_uploads.value(id).stored;
}

// Empty when the file is missing or cannot be opened, so ask isStored to tell that from an empty
// file.
QByteArray FakeUploadsBackend::storedBytes(const QString &id) const {
    QFile file(pathOf(id, u"file"_s));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts polls rather than calls of complete: create also polls when asked again for a completed
// upload, and addFile starts at 1.
int FakeUploadsBackend::completions(const QString &id) const {
    return m_uploads.value(id).polls;
}

QString FakeUploadsBackend::pathOf(const QString &id, const QString &kind) const {
    // Ids become file names only after hashing: a client chooses them.
    const QByteArray name =
        QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex();
    return m_folder + u'/' + QString::fromLatin1(name) + u'.' + kind;
}

// The signature covers id, kind and expiry, for example "a1|file|1700000000", so changing any of
// them in the link makes verify fail.
QString FakeUploadsBackend::signedUrl(const QString &id, const QString &kind,
                                      Instant expires) const {
    // Whole seconds only: 1700000000999 ms becomes 1700000000, so a link can end up to a second
    // before the given time.
    const QString expiry = QString::number(toEpochMillis(expires) / 1000);
    const QByteArray signature =
        QMessageAuthenticationCode::hash((id + u'|' + kind + u'|' + expiry).toUtf8(), m_secret,
                                         QCryptographicHash::Sha256)
            .toHex();
    // The id is escaped for the path but signed unescaped, so verify must be given the decoded id.
    return m_backend.baseUrl().toString() + u"/storage/"_s +
           QString::fromLatin1(QUrl::toPercentEncoding(id)) + u"?kind="_s + kind + u"&expires="_s +
           expiry + u"&signature="_s + QString::fromLatin1(signature);
}

// Rebuilds the signature from the request's own expiry and the caller's id and kind; the signed
// text must be put together exactly as in signedUrl.
bool FakeUploadsBackend::verify(const RecordedRequest &request, const QString &id,
                                const QString &kind) const {
    const QString expiry = request.query.queryItemValue(u"expires"_s);
    if (request.query.queryItemValue(u"kind"_s) != kind || expiry.isEmpty())
        return false;
    const QByteArray expected =
        QMessageAuthenticationCode::hash((id + u'|' + kind + u'|' + expiry).toUtf8(), m_secret,
                                         QCryptographicHash::Sha256)
            .toHex();
    const QByteArray given = request.query.queryItemValue(u"signature"_s).toLatin1();
    // Equal lengths are needed before the loop below may index both arrays.
    if (given.size() != expected.size())
        return false;
    // Differences are gathered over all bytes without an early exit, so the time taken does not
    // show where the first mismatch is.
    int difference = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        difference |= given[i] ^ expected[i];
    // The seconds are turned back into milliseconds, and a link is already dead at the exact
    // moment of its expiry.
    return difference == 0 && expiry.toLongLong() * 1000 > toEpochMillis(m_clock());
}

// The /v1 handlers ask m_authorize for an account, while the storage handlers go by the signature
// in the link alone. Download and preview share one handler and differ only in the kind.
void FakeUploadsBackend::installRoutes() {
    m_backend.route("POST", u"/v1/uploads"_s,
                    [this](const RecordedRequest &r) { return create(r); });
    m_backend.route("POST", u"/v1/uploads/{id}/complete"_s,
                    [this](const RecordedRequest &r) { return complete(r); });
    m_backend.route("PUT", u"/storage/{id}"_s,
                    [this](const RecordedRequest &r) { return store(r); });
    m_backend.route("GET", u"/storage/{id}"_s,
                    [this](const RecordedRequest &r) { return serve(r); });
    m_backend.route("GET", u"/v1/attachments/{id}/download"_s,
                    [this](const RecordedRequest &r) { return redirect(r, u"file"_s); });
    m_backend.route("GET", u"/v1/attachments/{id}/preview"_s,
                    [this](const RecordedRequest &r) { return redirect(r, u"preview"_s); });
}

namespace {

// Avatars are small still pictures of the three common types.
bool avatarAcceptable(const QString &contentType, std::int64_t size) {
    // The type is compared in lower case; a picture of exactly 5'000'000 bytes still passes.
    static const QStringList types = {u"image/jpeg"_s, u"image/png"_s, u"image/webp"_s};
    return types.contains(contentType.toLower()) && size <= 5'000'000;
}

} // namespace

// Validates the request and opens a record with a signed address for the bytes. A client that
// sends its own attachmentId can repeat the call: a completed upload is polled and returned, and
// an unfinished one gets a new record and a new address.
FakeResponse FakeUploadsBackend::create(const RecordedRequest &request) {
    const auto account = m_authorize(request);
    if (!account)
        return FakeResponse::error(401, u"invalid_session"_s);
    Json body;
    try {
        body = request.json();
    } catch (const FormatException &) {
        return FakeResponse::error(400, u"invalid_request"_s, u"body is not JSON"_s);
    }
    const QString fileName = text(body, "fileName");
    const QString contentType = text(body, "contentType");
    // A missing size is refused like zero or a negative one; maxBytes itself is still allowed.
    const auto size = intField(body, "size");
    const QString purpose = text(body, "purpose");
    static const QStringList purposes = {u"message_attachment"_s, u"user_avatar"_s,
                                         u"chat_avatar"_s};
    if (fileName.isEmpty() || contentType.isEmpty() || !size || *size <= 0 || *size > maxBytes ||
        !purposes.contains(purpose))
        return FakeResponse::error(400, u"invalid_request"_s, u"invalid upload"_s);
    if (purpose != u"message_attachment"_s && !avatarAcceptable(contentType, *size))
        return FakeResponse::error(400, u"invalid_request"_s, u"not an avatar picture"_s);
    QString id = text(body, "attachmentId");
    if (const auto existing = m_uploads.constFind(id);
        !id.isEmpty() && existing != m_uploads.constEnd()) {
        // An id held by another account is refused, so its record is never replaced from here.
        if (existing->owner != *account)
            return FakeResponse::error(409, u"attachment_conflict"_s);
        if (existing->completed) {
            // Asking again is how a durable upload waits for the scan.
            Upload &finished = m_uploads[id];
            poll(finished);
            // The answer describes the stored record; a different name or size in the repeated
            // request has no effect.
            return FakeResponse::json(200, Json{{"attachment", attachmentOf(finished)}});
        }
    }
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Upload upload;
    upload.id = id;
    upload.owner = *account;
    upload.fileName = fileName;
    upload.contentType = contentType;
    upload.size = *size;
    upload.purpose = purpose;
    // An unfinished record under the same id is replaced here, so store checks the body against
    // the size announced last.
    m_uploads.insert(id, upload);
    const Instant expires = m_clock() + std::chrono::minutes(15);
    return FakeResponse::json(201, Json{{"upload",
                                         {{"id", toStd(id)},
                                          {"uploadUrl", toStd(signedUrl(id, u"upload"_s, expires))},
                                          {"headers", {{"Content-Type", toStd(contentType)}}},
                                          {"expiresAt", toStd(formatIso8601(expires))}}}});
}

// The signature is checked first, so a badly signed PUT does not use up an armed failure. Holding
// comes next and leaves the failure count untouched as well.
FakeResponse FakeUploadsBackend::store(const RecordedRequest &request) {
    const QString id = request.params.value(u"id"_s);
    if (!verify(request, id, u"upload"_s))
        return FakeResponse::error(403, u"signature_invalid"_s);
    if (m_holdPuts)
        return FakeResponse::neverAnswer();
    // This failure comes before the record is looked up, so nothing is written and even an unknown
    // id uses up one count.
    if (m_failingPuts > 0 && !m_failAfterStoring) {
        --m_failingPuts;
        return FakeResponse::error(m_failStatus, u"storage_refused"_s);
    }
    const auto it = m_uploads.find(id);
    if (it == m_uploads.end())
        return FakeResponse::error(404, u"not_found"_s);
    // Until completion a repeated PUT simply overwrites the bytes; afterwards they are fixed.
    if (it->completed)
        return FakeResponse::error(409, u"already_stored"_s);
    if (request.body.size() != it->size)
        return FakeResponse::error(400, u"length_mismatch"_s);
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves an
    // earlier file as it was.
    QSaveFile file(pathOf(id, u"file"_s));
    if (!file.open(QIODevice::WriteOnly) || file.write(request.body) != request.body.size())
        return FakeResponse::error(500, u"storage_failed"_s);
    // Set before the commit, so the file already has these permissions when it appears under its
    // final name.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!file.commit())
        return FakeResponse::error(500, u"storage_failed"_s);
    it->stored = true;
    // Only failures armed with afterStoring get this far, as the others returned above. The upload
    // stays stored, and a retry writes it again.
    if (m_failingPuts > 0) {
        --m_failingPuts;
        return FakeResponse::error(m_failStatus, u"storage_refused"_s);
    }
    return FakeResponse::empty(200);
}

// Unknown ids and those of other accounts get the same 404. The call may be repeated; each time
// counts as one more poll of the scan.
FakeResponse FakeUploadsBackend::complete(const RecordedRequest &request) {
    const auto account = m_authorize(request);
    if (!account)
        return FakeResponse::error(401, u"invalid_session"_s);
    const auto it = m_uploads.find(request.params.value(u"id"_s));
    if (it == m_uploads.end() || it->owner != *account)
        return FakeResponse::error(404, u"upload_not_found"_s);
    if (!it->stored)
        return FakeResponse::error(409, u"upload_incomplete"_s);
    // Set before the answer is built, because attachmentOf reports the scan as pending while an
    // upload is not completed.
    it->completed = true;
    poll(*it);
    return FakeResponse::json(200, Json{{"attachment", attachmentOf(*it)}});
}

// The scan ends on the first poll beyond m_scanPolls: with 2, the first two polls stay pending and
// the third finishes; with 0, the first one does. The scanned flag keeps process from running
// again on later polls.
void FakeUploadsBackend::poll(Upload &upload) {
    ++upload.polls;
    if (!upload.scanned && upload.polls > m_scanPolls) {
        upload.scanned = true;
        process(upload);
    }
}

// Fills in the size and preview of pictures; records of other types are left unchanged.
void FakeUploadsBackend::process(Upload &upload) {
    if (!upload.contentType.startsWith(u"image/"))
        return;
    // The stored name ends in .file, so the picture format is recognised by the contents. Bytes
    // that do not decode mark the preview as failed, and width and height are not set.
    QImage image(pathOf(upload.id, u"file"_s));
    if (image.isNull()) {
        upload.previewFailed = true;
        return;
    }
    // These are the dimensions of the original, not of the preview.
    upload.width = image.width();
    upload.height = image.height();
    // Pictures are only ever shrunk: 1600x900 becomes 320x180, while 200x100 keeps its size.
    const QImage preview =
        image.width() > previewEdge || image.height() > previewEdge
            ? image.scaled(previewEdge, previewEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : image;
    // Written as PNG whatever the source type; serve relies on this for its Content-Type.
    upload.hasPreview = preview.save(pathOf(upload.id, u"preview"_s), "PNG");
    upload.previewFailed = !upload.hasPreview;
}

// Gives nothing for an unknown id, another owner or an upload not yet completed. A returned
// attachment may still be waiting for its scan.
std::optional<Json> FakeUploadsBackend::attachmentFor(const QString &account,
                                                      const QString &id) const {
    const auto upload = m_uploads.constFind(id);
    if (upload == m_uploads.constEnd() || upload->owner != account || !upload->completed)
        return std::nullopt;
    return attachmentOf(*upload);
}

Json FakeUploadsBackend::attachmentOf(const Upload &upload) const {
    const bool scanned = upload.completed && upload.scanned;
    // A file name containing this word, in any letter case, makes the finished scan report failed;
    // before that it shows pending like others.
    const bool rejected = upload.fileName.contains(u"eicar"_s, Qt::CaseInsensitive);
    const bool image = upload.contentType.startsWith(u"image/");
    const bool video = upload.contentType.startsWith(u"video/");
    QString preview = u"unsupported"_s;
    // A picture's preview is pending until the scan ends, since process runs only then, and
    // afterwards ready or failed.
    if (image)
        preview = !scanned ? u"pending"_s : upload.hasPreview ? u"ready"_s : u"failed"_s;
    QString playback = u"unsupported"_s;
    if (video && isPlayable(upload.contentType))
        playback = scanned ? u"ready"_s : u"pending"_s;
    // The addresses are relative and lead to the redirect routes, so the attachment itself carries
    // no signature that could expire.
    const QString base =
        u"/v1/attachments/"_s + QString::fromLatin1(QUrl::toPercentEncoding(upload.id));
    Json json = Json::object();
    json["id"] = toStd(upload.id);
    json["fileName"] = toStd(upload.fileName);
    json["mimeType"] = toStd(upload.contentType);
    json["byteSize"] = upload.size;
    json["downloadUrl"] = toStd(base + u"/download"_s);
    json["status"] = upload.stored ? "ready" : "pending";
    json["scanStatus"] = !scanned ? "pending" : rejected ? "failed" : "ready";
    json["previewUrl"] = upload.hasPreview ? Json(toStd(base + u"/preview"_s)) : Json(nullptr);
    json["previewStatus"] = toStd(preview);
    json["playbackStatus"] = toStd(playback);
    // Null until process has read a picture, and so for other types too.
    json["width"] = upload.width ? Json(*upload.width) : Json(nullptr);
    json["height"] = upload.height ? Json(*upload.height) : Json(nullptr);
    json["durationMs"] = nullptr;
    return json;
}

// Answers 404 until the upload is completed and scanned, and for a preview also when none was
// made.
FakeResponse FakeUploadsBackend::redirect(const RecordedRequest &request, const QString &kind) {
    if (!m_authorize(request))
        return FakeResponse::error(401, u"invalid_session"_s);
    const auto it = m_uploads.constFind(request.params.value(u"id"_s));
    if (it == m_uploads.constEnd() || !it->completed || !it->scanned ||
        (kind == u"preview" && !it->hasPreview))
        return FakeResponse::error(404, u"attachment_not_found"_s);
    // The location carries its own signature for five minutes, so the request that follows it
    // needs no session.
    const QString location = signedUrl(it->id, kind, m_clock() + std::chrono::minutes(5));
    return FakeResponse::empty(302, {{"Location", location.toUtf8()}});
}

FakeResponse FakeUploadsBackend::serve(const RecordedRequest &request) {
    const QString id = request.params.value(u"id"_s);
    const QString kind = request.query.queryItemValue(u"kind"_s);
    // Limiting the kind to these two keeps a signed upload address from being used for reading.
    if ((kind != u"file" && kind != u"preview") || !verify(request, id, kind))
        return FakeResponse::error(403, u"signature_invalid"_s);
    const auto it = m_uploads.constFind(id);
    if (it == m_uploads.constEnd())
        return FakeResponse::error(404, u"not_found"_s);
    const QString path = pathOf(id, kind);
    // A record can exist without its file, for example after restore with a different folder.
    if (!QFileInfo::exists(path))
        return FakeResponse::error(404, u"not_found"_s);
    const QByteArray type = kind == u"preview" ? "image/png" : it->contentType.toUtf8();
    return FakeResponse::file(200, path, {{"Content-Type", type}});
}

// Puts a finished upload in place without the routes, so the checks of size, type and purpose in
// create do not apply.
QString FakeUploadsBackend::addFile(const QString &account, const QString &fileName,
                                    const QString &contentType, const QByteArray &bytes) {
    Upload upload;
    upload.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    upload.owner = account;
    upload.fileName = fileName;
    upload.contentType = contentType;
    upload.size = bytes.size();
    upload.purpose = u"message_attachment"_s;
    QSaveFile file(pathOf(upload.id, u"file"_s));
    // The flag is set only when opening, writing and committing all succeed; the id is returned
    // either way, and isStored tells the outcome.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        upload.stored = true;
    upload.completed = true;
    upload.polls = 1;
    upload.scanned = true;
    // Has to follow the commit, because it reads the file back from disk, and precede the insert,
    // which copies the finished record.
    process(upload);
    m_uploads.insert(upload.id, upload);
    return upload.id;
}

// Holds the records only. The bytes stay in the folder, so a restored instance needs the same
// folder to serve them.
Json FakeUploadsBackend::snapshot() const {
    Json uploads = Json::array();
    forEachSorted(m_uploads, [&](const QString &, const Upload &u) {
        uploads.push_back(Json{{"id", toStd(u.id)},
                               {"owner", toStd(u.owner)},
                               {"fileName", toStd(u.fileName)},
                               {"contentType", toStd(u.contentType)},
                               {"size", u.size},
                               {"purpose", toStd(u.purpose)},
                               {"stored", u.stored},
                               {"completed", u.completed},
                               {"polls", u.polls},
                               {"scanned", u.scanned},
                               {"width", u.width ? Json(*u.width) : Json(nullptr)},
                               {"height", u.height ? Json(*u.height) : Json(nullptr)},
                               {"hasPreview", u.hasPreview},
                               {"previewFailed", u.previewFailed}});
    });
    return Json{{"uploads", uploads}};
}

// Replaces all records instead of merging. The new hash is built apart, so an exception halfway
// leaves the current uploads untouched.
void FakeUploadsBackend::restore(const Json &snapshot) {
    const Json *uploads = findField(snapshot, "uploads");
    if (!uploads || !uploads->is_array())
        throw FormatException("uploads snapshot without uploads");
    QHash<QString, Upload> restored;
    for (const Json &entry : *uploads) {
        Upload u;
        u.id = text(entry, "id");
        u.owner = text(entry, "owner");
        // Only id and owner are required; other missing fields fall back to empty, zero, false or
        // no value.
        if (u.id.isEmpty() || u.owner.isEmpty())
            throw FormatException("upload without an id or owner");
        u.fileName = text(entry, "fileName");
        u.contentType = text(entry, "contentType");
        u.size = intField(entry, "size").value_or(0);
        u.purpose = text(entry, "purpose");
        u.stored = boolField(entry, "stored").value_or(false);
        u.completed = boolField(entry, "completed").value_or(false);
        u.polls = int(intField(entry, "polls").value_or(0));
        u.scanned = boolField(entry, "scanned").value_or(false);
        u.width = intField(entry, "width");
        u.height = intField(entry, "height");
        u.hasPreview = boolField(entry, "hasPreview").value_or(false);
        u.previewFailed = boolField(entry, "previewFailed").value_or(false);
        // If an id occurs twice, the later entry wins.
        restored.insert(u.id, u);
    }
    m_uploads = std::move(restored);
}

} // namespace velmorix::test
