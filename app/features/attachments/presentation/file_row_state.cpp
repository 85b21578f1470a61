/*
 * Backs one file row of a message: save() starts a coroutine that downloads the attachment and
 * passes the bytes to the scope's saver. m_saving is the lock: save() sets it before run() starts,
 * and stopWith() clears it together with setting the error text. The row and the scope are held by
 * QPointer, as either may be destroyed during a wait.
 */
#include "file_row_state.h"

#include "attachment_body_state.h"
#include "attachment_fetch.h"
#include "core/async.h"
#include "core/ui/attachments_scope.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/data/attachment_saver.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString saveFailedText = u"Не удалось сохранить файл"_s;

} // namespace

FileRowState::FileRowState(QObject *parent)
    : QObject(parent) {
}

FileRowState::~FileRowState() = default;

void FileRowState::setAttachment(const QVariant &value) {
    Attachment next = attachmentFrom(value);
    if (next == m_attachment)
        return;
    m_attachment = std::move(next);
    Q_EMIT changed();
}

QString FileRowState::glyph() const {
    return QString(QChar(m_scope ? 57522 : 57645));
}

void FileRowState::componentComplete() {
    // Until this is set the row is not interactive and save() returns at once.
    m_scope = attachmentsScopeOf(this);
    Q_EMIT changed();
}

void FileRowState::save(const QRectF &anchor) {
    if (!m_scope || m_saving)
        return;
    const std::optional<QString> token = m_scope->token();
    if (!token)
        return;
    // Set before run(), which starts executing at once and may finish before it returns; setting
    // it later could leave the row locked.
    m_saving = true;
    m_errorText.clear();
    Q_EMIT changed();
    fireAndForget(run(m_scope, *token, anchor), u"[attachment] save"_s);
}

QCoro::Task<void> FileRowState::run(QPointer<AttachmentsScope> scope, QString token,
                                    QRectF anchor) {
    QPointer<FileRowState> self(this);
    // A copy, so that the name and type still belong to the downloaded bytes if the row gets
    // another attachment meanwhile.
    const Attachment attachment = m_attachment;
    QString error;
    try {
        QCoro::Task<QByteArray> fetching =
            fetchAttachmentBytes(scope, attachment.downloadUrl, token);
        QByteArray bytes = co_await std::move(fetching);
        if (!self)
            co_return;
        // The scope can go during the download; throwing reports that like a failed save.
        if (!scope || !scope->saver())
            throw AttachmentSaveException(u"no saver"_s);
        const std::optional<QRectF> where =
            anchor.isEmpty() ? std::nullopt : std::optional<QRectF>(anchor);
        // The saver's answer is not examined, so an empty one also ends without an error text.
        QCoro::Task<std::optional<QString>> saving =
            scope->saver()->save(bytes, attachment.fileName, where, attachment.mimeType);
        co_await std::move(saving);
        if (!self)
            co_return;
        self->stopWith(QString());
        co_return;
    } catch (const AttachmentDownloadException &failure) {
        error = failure.message();
    } catch (const AttachmentSaveException &) {
        error = saveFailedText;
    } catch (const std::exception &failure) {
        // Anything else would leave the row on its spinner for good.
        qWarning("[attachment] save failed: %s", failure.what());
        error = saveFailedText;
    }
    if (self)
        self->stopWith(error);
}

void FileRowState::stopWith(QString error) {
    m_saving = false;
    m_errorText = std::move(error);
    Q_EMIT changed();
}

} // namespace velmorix
