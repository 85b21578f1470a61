/*
 * Turns an attachment address into bytes, taken from memory, from a download already running for
 * that address, or from the network. The callback form of fetch wraps the coroutine form, which
 * joins or starts a flight; the flight calls download, which sends backend addresses through
 * viaRedirect with the token and other https addresses straight to signedLeg. A final answer goes
 * to bytesOf, which gives the body or throws. The recency list, the hash and the byte count must
 * change together, and a generation number keeps flights begun before clear() from writing to
 * them. Members are touched after a wait only behind a QPointer check.
 */
#include "attachment_downloader.h"

#include "core/net/workspace_scoped_client.h"

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

const QString noConnection = u"Нет соединения"_s;
const QString cannotOpen = u"Не удалось открыть файл"_s;
const QString tooLarge = u"Файл слишком большой"_s;
const QString sessionExpired = u"Сессия истекла"_s;
const QString unavailable = u"Файл недоступен"_s;
const QString loadFailed = u"Не удалось загрузить файл"_s;

// Where a redirect may lead: http(s) only, never from https down to http.
bool isAllowedHop(const QUrl &from, const QUrl &to) {
    // The test is made per hop, so a chain that has reached https stays there: http to https
    // passes, and a following hop back to http is refused.
    const QString scheme = to.scheme().toLower();
    if (!to.isValid() || to.host().isEmpty())
        return false;
    if (scheme == u"https")
        return true;
    return scheme == u"http" && from.scheme().toLower() == u"http";
}

// The arguments are taken by value because the coroutine may outlive the call that started it. The
// downloader and the context are checked separately, since either can be destroyed on its own;
// with the downloader gone, a living context still gets nullopt.
QCoro::Task<void> deliver(QPointer<AttachmentDownloader> self, QString address, QString token,
                          QPointer<QObject> context, AttachmentFetcher::Done done) {
    std::optional<QByteArray> bytes;
    if (self) {
        try {
            auto fetching = self->fetch(address, token);
            bytes = co_await std::move(fetching);
        } catch (const std::exception &) {
            // Delivered as no bytes, which the caller shows as a failed download.
        }
    }
    // The callback may use the context, so once that object is gone it is dropped without a call.
    if (context && done)
        done(std::move(bytes));
}

} // namespace

// The base class is initialised before the members, so the what() text is built while message and
// reason still hold their values; the moves come after. A reason such as "HTTP 404" is added in
// brackets, and without one the brackets are left out.
AttachmentDownloadException::AttachmentDownloadException(QString message,
                                                         std::optional<QString> reason, bool gone)
    : std::runtime_error((u"AttachmentDownloadException: "_s + message +
                          (reason ? u" ("_s + *reason + u")"_s : QString()))
                             .toStdString())
    , m_message(std::move(message))
    , m_reason(std::move(reason))
    , m_gone(gone) {
}

QString AttachmentDownloadException::toString() const {
    return QString::fromStdString(what());
}

// The origin is computed from the member, because the parameter has been moved from by then. This
// relies on m_apiBaseUrl being declared before m_apiOrigin.
AttachmentDownloader::AttachmentDownloader(WorkspaceScopedClient *client, QUrl apiBaseUrl,
                                           Limits limits, QObject *parent)
    : AttachmentFetcher(parent)
    , m_client(client)
    , m_apiBaseUrl(std::move(apiBaseUrl))
    , m_apiOrigin(WorkspaceScopedClient::originOf(m_apiBaseUrl))
    , m_limits(limits) {
}

AttachmentDownloader::AttachmentDownloader(WorkspaceScopedClient *client, QUrl apiBaseUrl,
                                           QObject *parent)
    : AttachmentDownloader(client, std::move(apiBaseUrl), Limits{}, parent) {
}

AttachmentDownloader::~AttachmentDownloader() = default;

// Decides whether the token may be sent. An empty origin matches nothing, so an address without
// one is not taken for the backend even if the base URL has none either.
bool AttachmentDownloader::isApiOrigin(const QUrl &url) const {
    const QString origin = WorkspaceScopedClient::originOf(url);
    return !origin.isEmpty() && origin == m_apiOrigin;
}

// A lookup that leaves the recency order alone, unlike fetch: a file read only through here still
// ages towards eviction.
std::optional<QByteArray> AttachmentDownloader::cached(const QString &address) const {
    const auto it = m_cache.constFind(address);
    if (it == m_cache.constEnd())
        return std::nullopt;
    return (*it)->second;
}

// A missing token becomes an empty string, which the coroutine overload reads as no token.
void AttachmentDownloader::fetch(const QString &address, std::optional<QString> token,
                                 QObject *context, Done done) {
    fireAndForget(deliver(QPointer<AttachmentDownloader>(this), address, token.value_or(QString()),
                          QPointer<QObject>(context), std::move(done)),
                  u"[attachments] download"_s);
}

void AttachmentDownloader::touch(const QString &url) {
    const auto it = m_cache.find(url);
    if (it == m_cache.end())
        return;
    // splice relinks the node at the recent end without copying it or invalidating its iterator,
    // so the hash entry stays right.
    m_recency.splice(m_recency.end(), m_recency, *it);
}

// Callers of one URL share the flight of the first, including its token: a token passed by a
// caller who joins later is not used.
QCoro::Task<QByteArray> AttachmentDownloader::fetch(QString url, QString token) {
    if (const auto it = m_cache.constFind(url); it != m_cache.constEnd()) {
        touch(url);
        co_return QByteArray((*it)->second);
    }
    // The flight keeps the number that was current when it started; a clear() in the meantime
    // makes the two differ.
    const std::uint64_t generation = m_generation;
    if (!m_inFlight.contains(url)) {
        std::optional<QString> bearer;
        if (!token.isEmpty())
            bearer = token;
        m_inFlight.insert(url, SharedResult<QByteArray>::start(flight(url, bearer, generation)));
    }
    // A handle of its own, so this wait goes on when the flight or clear() takes the entry out of
    // the table. No member is used after it.
    const SharedResult<QByteArray> shared = m_inFlight.value(url);
    co_return co_await shared;
}

// Touches the cache and the table only if the downloader lives and no clear() has come since the
// start. After a clear() the table may hold a newer flight for the same URL, which this one must
// not remove.
QCoro::Task<QByteArray> AttachmentDownloader::flight(QString url, std::optional<QString> token,
                                                     std::uint64_t generation) {
    QPointer<AttachmentDownloader> guard(this);
    // Anything not starting with "http" is appended to the origin as it stands, with no slash
    // added, so a backend path has to bring its own.
    const QUrl uri = url.startsWith(u"http"_s) ? QUrl(url) : QUrl(m_apiOrigin + url);
    QByteArray bytes;
    try {
        auto downloading = download(uri, token);
        bytes = co_await std::move(downloading);
    } catch (...) {
        // Left in the table, a failed download would go on answering later callers of this URL
        // with the same error.
        if (guard && generation == m_generation)
            m_inFlight.remove(url);
        throw;
    }
    if (guard && generation == m_generation) {
        remember(url, bytes);
        m_inFlight.remove(url);
    }
    co_return bytes;
}

QCoro::Task<QByteArray> AttachmentDownloader::download(QUrl uri, std::optional<QString> token) {
    // Refuses an address without a host before any request is made. A bare path ends here too if
    // the backend origin is empty.
    const QString scheme = uri.scheme().toLower();
    if (!uri.isValid() || uri.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw AttachmentDownloadException(loadFailed, u"unsupported address"_s);
    if (isApiOrigin(uri)) {
        auto leg = viaRedirect(uri, token.value_or(QString()));
        co_return co_await std::move(leg);
    }
    // Anyone may have chosen this address: no credentials, and only https.
    if (scheme != u"https")
        throw AttachmentDownloadException(loadFailed, u"plain http outside the backend"_s);
    auto leg = signedLeg(uri);
    co_return co_await std::move(leg);
}

// Both legs send their requests through here. Whether the workspace header is added depends on
// what workspaceIdFor says of the URL, not on the leg, and it is left out once the client is gone.
QCoro::Task<DownloadAnswer> AttachmentDownloader::get(QUrl uri, HeaderList headers) {
    DownloadRequest request;
    request.url = std::move(uri);
    request.headers = std::move(headers);
    request.cap = m_limits.fileCap;
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(m_limits.timeout);
    request.grace = std::chrono::duration_cast<std::chrono::milliseconds>(m_limits.bodyGrace);
    request.minimumRate = m_limits.minimumRate;
    request.client = m_client;
    if (m_client) {
        if (const auto workspaceId = m_client->workspaceIdFor(request.url))
            request.headers.append({WorkspaceScopedClient::workspaceHeader, *workspaceId});
    }
    co_return co_await downloadOnce(std::move(request));
}

QCoro::Task<QByteArray> AttachmentDownloader::viaRedirect(QUrl uri, QString token) {
    QPointer<AttachmentDownloader> guard(this);
    HeaderList headers{{"X-Velmorix-Client-Contract", "1"}};
    if (!token.isEmpty())
        headers.append({"Authorization", "Bearer " + token.toUtf8()});
    DownloadAnswer answer = co_await get(uri, std::move(headers));
    if (!guard)
        throw AttachmentDownloadException(loadFailed, u"downloader is gone"_s);
    if (answer.outcome == DownloadAnswer::Outcome::unreachable)
        throw AttachmentDownloadException(noConnection, answer.detail);
    // The redirect is followed by hand so that the Authorization header stays behind: signedLeg
    // starts with an empty header list.
    if (answer.status >= 300 && answer.status <= 399) {
        const QString location = QString::fromUtf8(answer.location).trimmed();
        if (location.isEmpty())
            throw AttachmentDownloadException(cannotOpen, u"redirect without a location"_s);
        const QUrl target = uri.resolved(QUrl(location));
        if (!isAllowedHop(uri, target))
            throw AttachmentDownloadException(loadFailed, u"redirect to an unsafe address"_s);
        auto leg = signedLeg(target);
        co_return co_await std::move(leg);
    }
    // The backend may also send the file itself with a 200; other statuses become exceptions in
    // bytesOf.
    co_return bytesOf(std::move(answer), uri);
}

QCoro::Task<QByteArray> AttachmentDownloader::signedLeg(QUrl uri) {
    QPointer<AttachmentDownloader> guard(this);
    const int maxRedirects = m_limits.maxRedirects;
    // With maxRedirects at 5, up to six requests are made: the sixth redirect arrives with hops at
    // 5, and 5 + 1 > 5 ends the chain. The backend's own redirect is not counted.
    for (int hops = 0;; ++hops) {
        // Signed storage URLs carry their own authority: nothing of ours.
        DownloadAnswer answer = co_await get(uri, {});
        if (!guard)
            throw AttachmentDownloadException(loadFailed, u"downloader is gone"_s);
        if (answer.outcome == DownloadAnswer::Outcome::unreachable)
            throw AttachmentDownloadException(noConnection, answer.detail);
        if (answer.status < 300 || answer.status > 399)
            co_return bytesOf(std::move(answer), uri);
        const QString location = QString::fromUtf8(answer.location).trimmed();
        if (location.isEmpty())
            throw AttachmentDownloadException(cannotOpen, u"redirect without a location"_s);
        if (hops + 1 > maxRedirects)
            throw AttachmentDownloadException(loadFailed, u"too many redirects"_s);
        const QUrl target = uri.resolved(QUrl(location));
        if (!isAllowedHop(uri, target))
            throw AttachmentDownloadException(loadFailed, u"redirect to an unsafe address"_s);
        uri = target;
    }
}

QByteArray AttachmentDownloader::bytesOf(DownloadAnswer answer, const QUrl &uri) const {
    const QString path = uri.path();
    const std::int64_t cap = m_limits.fileCap;
    const int status = answer.status;
    // Only a 200 can yield bytes.
    if (status == 200) {
        switch (answer.outcome) {
        case DownloadAnswer::Outcome::answered:
            return std::move(answer.body);
        case DownloadAnswer::Outcome::overLimit:
            // The reason names the announced size if there was one, otherwise the count at which
            // the body was refused.
            if (answer.declared)
                throw AttachmentDownloadException(
                    tooLarge, u"declared %1 bytes for %2, over %3"_s.arg(*answer.declared)
                                  .arg(path)
                                  .arg(cap));
            throw AttachmentDownloadException(
                tooLarge,
                u"refused at %1 bytes for %2 with no declared length, over %3"_s.arg(answer.total)
                    .arg(path)
                    .arg(cap));
        // Both callers have already turned unreachable into the no-connection failure, so what
        // arrives here is a body that broke off.
        case DownloadAnswer::Outcome::unreachable:
        case DownloadAnswer::Outcome::broken:
            break;
        }
        throw AttachmentDownloadException(loadFailed, u"the body broke off for %1"_s.arg(path));
    }
    if (answer.outcome == DownloadAnswer::Outcome::broken)
        throw AttachmentDownloadException(loadFailed, answer.detail);
    // gone stays false, because the refusal concerns the session and not the file.
    if (status == 401)
        throw AttachmentDownloadException(sessionExpired, u"invalid_session (HTTP 401)"_s);
    if (status == 403 || status == 404)
        throw AttachmentDownloadException(unavailable, u"HTTP %1"_s.arg(status), true);
    // Takes the remaining statuses, 204 and 206 included.
    throw AttachmentDownloadException(loadFailed, u"HTTP %1 for %2"_s.arg(status).arg(path));
}

void AttachmentDownloader::remember(const QString &url, const QByteArray &bytes) {
    // A file can be within fileCap and still be too big to keep: with the default limits,
    // 50,000,000 bytes are delivered but not cached.
    if (bytes.size() > m_limits.memoryBudget)
        return;
    if (const auto it = m_cache.find(url); it != m_cache.end()) {
        // The old copy's size is taken off first, or the same URL would be counted twice. The list
        // node is erased through the hash entry, so that entry goes last.
        m_cachedBytes -= (*it)->second.size();
        m_recency.erase(*it);
        m_cache.erase(it);
    }
    m_recency.emplace_back(url, bytes);
    m_cache.insert(url, std::prev(m_recency.end()));
    m_cachedBytes += bytes.size();
    // Drops the oldest files until the rest fit. With the default budget of 33,554,432, a
    // 10,000,000-byte file added to 30,000,000 held makes 40,000,000, so eviction starts. The new
    // file sits at the back and fits by itself, so it survives.
    while (m_cachedBytes > m_limits.memoryBudget && !m_recency.empty()) {
        m_cachedBytes -= m_recency.front().second.size();
        // The key lives in the list node, so the hash entry must go before pop_front destroys it.
        m_cache.remove(m_recency.front().first);
        m_recency.pop_front();
    }
}

void AttachmentDownloader::clear() {
    // Makes running flights see a different number and leave the cache and the table alone. As the
    // table is emptied below, a fetch after this starts a new download even while an old one for
    // the same URL is running.
    ++m_generation;
    m_recency.clear();
    m_cache.clear();
    m_cachedBytes = 0;
    m_inFlight.clear();
}

} // namespace velmorix
