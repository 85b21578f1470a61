/*
 * Downloads an attachment's bytes as a coroutine, turning either kind of fetcher into one
 * awaitable result or an exception with a text for the user. An AttachmentDownloader is awaited
 * directly; any other fetcher answers through a callback, which a promise and future bridge to
 * co_await. The parameters are taken by value so that they live in the coroutine frame across
 * suspension.
 */
#include "attachment_fetch.h"

#include "core/ui/attachments_scope.h"
#include "features/attachments/data/attachment_downloader.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <memory>

using namespace Qt::StringLiterals;

namespace velmorix {

QCoro::Task<QByteArray> fetchAttachmentBytes(QPointer<AttachmentsScope> scope, QString url,
                                             QString token) {
    QPointer<AttachmentFetcher> fetcher = scope ? scope->downloader() : nullptr;
    if (!fetcher)
        throw AttachmentDownloadException(u"Файл недоступен"_s);
    // The real downloader tells why a download failed.
    if (auto *downloader = qobject_cast<AttachmentDownloader *>(fetcher.data())) {
        QByteArray bytes = co_await downloader->fetch(url, token);
        co_return bytes;
    }
    // QPromise can be moved but not copied, so the callback shares ownership of it and keeps it
    // alive until the answer comes.
    auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
    QFuture<std::optional<QByteArray>> future = promise->future();
    promise->start();
    // The scope needs no new check: a fetcher was obtained from it, and this path has not
    // suspended since.
    fetcher->fetch(url, AttachmentsScope::bearerFor(url, token, scope->apiBaseUrl()), fetcher,
                   [promise](std::optional<QByteArray> bytes) {
                       promise->addResult(std::move(bytes));
                       promise->finish();
                   });
    std::optional<QByteArray> bytes = co_await future;
    if (!bytes)
        throw AttachmentDownloadException(u"Не удалось загрузить файл"_s);
    co_return *bytes;
}

} // namespace velmorix
