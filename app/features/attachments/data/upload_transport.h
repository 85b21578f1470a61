#pragma once

#include "features/attachments/data/uploads_api.h"
#include "features/attachments/domain/pending_upload.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velmorix {

// Storage refused the bytes or could not be reached; `message` is technical.
class UploadTransportException : public std::runtime_error {
public:
    UploadTransportException(QString message, bool retryable,
                             std::optional<int> statusCode = std::nullopt);

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] bool retryable() const { return m_retryable; }
    [[nodiscard]] std::optional<int> statusCode() const { return m_statusCode; }

private:
    QString m_message;
    bool m_retryable;
    std::optional<int> m_statusCode;
};

// The transfer was cancelled by its owner; not a failure to show.
class UploadCancelledException : public std::runtime_error {
public:
    UploadCancelledException()
        : std::runtime_error("UploadCancelledException") {}
};

// The byte transfer of one file to storage. One transport, one transfer; a
// cancelled transport stays cancelled.
class UploadTransport {
public:
    // The running total of bytes handed to storage.
    using Progress = std::function<void(std::int64_t)>;

    virtual ~UploadTransport() = default;
    virtual QCoro::Task<void> put(PickedFile file, GrantHeaders headers, Progress progress,
                                  QString uploadUrl) = 0;
    virtual void cancel() = 0;
};

using UploadTransportFactory = std::function<std::shared_ptr<UploadTransport>()>;

struct UploadTransportTimings {
    // Until the first bytes leave.
    std::chrono::milliseconds connect{20000};
    // Without any progress once connected; interim answers of storage are
    // no progress.
    std::chrono::milliseconds idle{60000};
    // Between two progress reports but the last: about 60 a second at most.
    std::chrono::milliseconds progress{16};
    // The whole exchange may take `connect` and `grace` plus the file at
    // `minimumRate` bytes a second: storage that reads or answers a trickle
    // cannot keep it open for ever.
    std::chrono::milliseconds grace{30000};
    std::int64_t minimumRate = 16 * 1024;
};

// A PUT streamed from the file with its declared length, on a connection of
// its own (HTTP/1.1 over TCP, TLS for https); redirects are not followed. The file goes to the socket in blocks
// read into reused buffers with 1 MiB in flight at most, so a big file
// costs neither a copy per small chunk nor memory of its size. Progress is
// throttled (`UploadTransportTimings::progress`); the first and the last
// total are always told. It ends without progress, or past a deadline sized
// to the file (`UploadTransportTimings`).
class IoUploadTransport final : public UploadTransport {
public:
    explicit IoUploadTransport(UploadTransportTimings timings = {});
    ~IoUploadTransport() override;

    QCoro::Task<void> put(PickedFile file, GrantHeaders headers, Progress progress,
                          QString uploadUrl) override;
    void cancel() override;

    [[nodiscard]] bool isCancelled() const { return m_shared->cancelled; }

private:
    // What a running put and its transport share: the transport may go first.
    struct Shared {
        bool cancelled = false;
        // Stops the running exchange; empty when none runs.
        std::function<void()> abort;
    };

    UploadTransportTimings m_timings;
    std::shared_ptr<Shared> m_shared;
};

// The platform's transport: a new IoUploadTransport.
[[nodiscard]] std::shared_ptr<UploadTransport> createUploadTransport();
[[nodiscard]] UploadTransportFactory platformUploadTransports();

} // namespace velmorix
