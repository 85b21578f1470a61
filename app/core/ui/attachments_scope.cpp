/*
 * Finds the attachment services that apply to an object and decides whether a download carries the
 * session token. `maybeOf` climbs the QObject parents; `bearerFor` works on its arguments alone.
 */
#include "attachments_scope.h"

#include "core/net/workspace_scoped_client.h"

using namespace Qt::StringLiterals;

namespace velmorix {

// Nothing is owned here. `m_downloader` turns null when the fetcher dies, but the saver and
// clipboard are plain pointers and must outlive their use through the scope.
AttachmentsScope::AttachmentsScope(AttachmentFetcher *downloader, AttachmentSaver *saver,
                                   AttachmentClipboard *clipboard, TokenGetter token,
                                   QUrl apiBaseUrl, QObject *parent)
    : QObject(parent)
    , m_downloader(downloader)
    , m_saver(saver)
    , m_clipboard(clipboard)
    , m_token(std::move(token))
    , m_apiBaseUrl(std::move(apiBaseUrl)) {
}

AttachmentsScope *AttachmentsScope::maybeOf(const QObject *context) {
    for (const QObject *object = context; object; object = object->parent()) {
        if (auto *scope = qobject_cast<AttachmentsScope *>(const_cast<QObject *>(object)))
            return scope;
        // Only direct children count, so a scope deeper inside a sibling branch is not picked up.
        if (auto *installed =
                object->findChild<AttachmentsScope *>(QString(), Qt::FindDirectChildrenOnly))
            return installed;
    }
    return nullptr;
}

std::optional<QString> AttachmentsScope::bearerFor(const QString &address,
                                                   std::optional<QString> token,
                                                   const QUrl &apiBaseUrl) {
    if (!token || token->isEmpty() || !apiBaseUrl.isValid())
        return std::nullopt;
    // A relative path is joined to the backend origin by the downloader.
    if (!address.startsWith(u"http"_s))
        return token;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // A picture on another host than the API therefore gets no token.
    if (WorkspaceScopedClient::originOf(url) != WorkspaceScopedClient::originOf(apiBaseUrl))
        return std::nullopt;
    return token;
}

} // namespace velmorix
