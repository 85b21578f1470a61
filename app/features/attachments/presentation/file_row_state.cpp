#include "file_row_state.h"

#include "attachment_body_state.h"
#include "core/async.h"
#include "core/ui/attachments_scope.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/data/attachment_saver.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString saveFailedText = u"Не удалось сохранить файл"_s;
const QString loadFailedText = u"Не удалось загрузить файл"_s;

// Bytes through the scope's downloader: the real one tells why it failed.
QCoro::Task<QByteArray> download(QPointer<AttachmentFetcher> fetcher, QString url, QString token,
                                 QUrl apiBaseUrl) {
    if (auto *downloader = qobject_cast<AttachmentDownloader *>(fetcher.data())) {
        QByteArray bytes = co_await downloader->fetch(url, token);
        co_return bytes;
    }
    if (!fetcher)
        throw AttachmentDownloadException(u"Файл недоступен"_s);
    QPromise<std::optional<QByteArray>> promise;
    QFuture<std::optional<QByteArray>> future = promise.future();
    promise.start();
    auto shared = std::make_shared<QPromise<std::optional<QByteArray>>>(std::move(promise));
    fetcher->fetch(url, AttachmentsScope::bearerFor(url, token, apiBaseUrl), fetcher,
                   [shared](std::optional<QByteArray> bytes) {
                       shared->addResult(std::move(bytes));
                       shared->finish();
                   });
    std::optional<QByteArray> bytes = co_await future;
    if (!bytes)
        throw AttachmentDownloadException(loadFailedText);
    co_return *bytes;
}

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
    m_scope = attachmentsScopeOf(this);
    Q_EMIT changed();
}

void FileRowState::save(const QRectF &anchor) {
    if (!m_scope || m_saving)
        return;
    const std::optional<QString> token = m_scope->token();
    if (!token)
        return;
    m_saving = true;
    m_errorText.clear();
    Q_EMIT changed();
    fireAndForget(run(m_scope, *token, anchor), u"[attachment] save"_s);
}

QCoro::Task<void> FileRowState::run(QPointer<AttachmentsScope> scope, QString token,
                                    QRectF anchor) {
    QPointer<FileRowState> self(this);
    const Attachment attachment = m_attachment;
    QString error;
    try {
        QCoro::Task<QByteArray> fetching =
            download(scope->downloader(), attachment.downloadUrl, token, scope->apiBaseUrl());
        QByteArray bytes = co_await std::move(fetching);
        if (!self)
            co_return;
        if (!scope || !scope->saver())
            throw AttachmentSaveException(u"no saver"_s);
        const std::optional<QRectF> where =
            anchor.isEmpty() ? std::nullopt : std::optional<QRectF>(anchor);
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
