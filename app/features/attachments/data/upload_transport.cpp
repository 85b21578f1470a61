#include "upload_transport.h"

#include "core/net/transport.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

void deleteLaterClient(QNetworkAccessManager *client) {
    if (client)
        client->deleteLater();
}

// The watchdogs are ours; this only keeps sendRequest from adding its own.
constexpr Micros noOverallLimit = std::chrono::hours(24 * 24);

} // namespace

UploadTransportException::UploadTransportException(QString message, bool retryable,
                                                   std::optional<int> statusCode)
    : std::runtime_error((u"UploadTransportException: "_s + message).toStdString())
    , m_message(std::move(message))
    , m_retryable(retryable)
    , m_statusCode(statusCode) {
}

IoUploadTransport::IoUploadTransport(UploadTransportTimings timings)
    : m_timings(timings)
    , m_client(nullptr, deleteLaterClient) {
}

IoUploadTransport::~IoUploadTransport() {
    dropClient();
}

void IoUploadTransport::dropClient() {
    if (QTimer *watchdog = m_watchdog.data())
        watchdog->stop();
    m_watchdog = nullptr;
    if (QNetworkReply *reply = m_reply.data(); reply && reply->isRunning())
        reply->abort();
    m_reply = nullptr;
    m_client.reset();
}

void IoUploadTransport::cancel() {
    m_cancelled = true;
    dropClient();
}

QCoro::Task<void> IoUploadTransport::put(PickedFile file, GrantHeaders headers, Progress progress,
                                         QString uploadUrl) {
    if (m_cancelled)
        throw UploadCancelledException();
    m_timedOut = false;
    m_client.reset(new QNetworkAccessManager);
    QNetworkAccessManager *client = m_client.get();
    client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    auto *source = new QFile(file.locator, client);
    if (file.locator.isEmpty() || !source->open(QIODevice::ReadOnly)) {
        const QString reason = file.locator.isEmpty() ? u"no path"_s : source->errorString();
        dropClient();
        throw UploadTransportException(u"could not read the chosen file: "_s + reason, false);
    }
    // A file that changed since it was chosen would not match the declared
    // length, and storage would get a truncated or padded body.
    if (source->size() != file.size) {
        dropClient();
        throw UploadTransportException(
            u"could not read the chosen file: its size changed since it was chosen"_s, false);
    }

    QNetworkRequest request{QUrl(uploadUrl)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers) {
        if (name.compare(u"content-length"_s, Qt::CaseInsensitive) == 0 ||
            name.compare(u"host"_s, Qt::CaseInsensitive) == 0)
            continue;
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    }
    request.setHeader(QNetworkRequest::ContentLengthHeader, QVariant::fromValue(file.size));

    auto *watchdog = new QTimer(client);
    watchdog->setSingleShot(true);
    m_watchdog = watchdog;
    IoUploadTransport *self = this;
    QObject::connect(watchdog, &QTimer::timeout, client, [self] {
        self->m_timedOut = true;
        if (QNetworkReply *reply = self->m_reply.data())
            reply->abort();
    });
    const UploadTransportTimings timings = m_timings;
    auto send = [self, client, source, request, watchdog, timings, progress]() {
        QNetworkReply *reply = client->put(request, source);
        self->m_reply = reply;
        auto alive = [watchdog, timings] { watchdog->start(timings.idle); };
        QObject::connect(reply, &QNetworkReply::uploadProgress, watchdog,
                         [alive, progress](qint64 sent, qint64) {
                             alive();
                             if (progress && sent > 0)
                                 progress(sent);
                         });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, watchdog, alive);
        QObject::connect(reply, &QNetworkReply::downloadProgress, watchdog, alive);
        watchdog->start(timings.connect);
        return reply;
    };

    HttpResponse response;
    try {
        response = co_await sendRequest(send, noOverallLimit);
    } catch (const TransportException &e) {
        const bool unreadable = !m_cancelled && m_client && source->error() != QFile::NoError;
        const QString reason = unreadable ? source->errorString() : QString();
        const bool timedOut = m_timedOut;
        dropClient();
        if (m_cancelled)
            throw UploadCancelledException();
        if (unreadable)
            throw UploadTransportException(u"could not read the chosen file: "_s + reason, false);
        if (timedOut)
            throw UploadTransportException(u"storage did not answer in time"_s, true);
        throw UploadTransportException(e.detail(), true);
    }
    dropClient();
    if (m_cancelled)
        throw UploadCancelledException();
    const int status = response.statusCode;
    if (status >= 200 && status <= 299)
        co_return;
    throw UploadTransportException(u"storage refused the upload with HTTP %1"_s.arg(status),
                                   status >= 500, status);
}

std::shared_ptr<UploadTransport> createUploadTransport() {
    return std::make_shared<IoUploadTransport>();
}

UploadTransportFactory platformUploadTransports() {
    return [] { return createUploadTransport(); };
}

} // namespace velmorix
