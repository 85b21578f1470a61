#pragma once

#include "core/instant.h"
#include "features/attachments/data/upload_transport.h"
#include "features/attachments/data/uploads_api.h"
#include "features/outbox/domain/outbox_partition.h"
#include "features/outbox/domain/outbox_transport_result.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

class DurableOutboxStore;

// Runs one attachment operation of the durable outbox: grant (or recover the
// finished upload) under the client-made attachment id, PUT the bytes with
// progress, complete, and report readiness. The scheduler retries until the
// backend has scanned and processed the file.
class DurableAttachmentExecutor final : public QObject, public OutboxExecutor {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;

    struct Environment {
        UploadTransportFactory transports = platformUploadTransports();
        Clock clock = systemClock();
        Micros leaseDuration = std::chrono::seconds(30);
        // Each progress write is a synced commit: at most this often, and
        // once at the end.
        Micros progressInterval = std::chrono::milliseconds(250);
    };

    DurableAttachmentExecutor(UploadsApi *uploads, DurableOutboxStore *store,
                              OutboxPartition partition, QString leaseOwner, TokenGetter token,
                              Environment environment, QObject *parent = nullptr);
    DurableAttachmentExecutor(UploadsApi *uploads, DurableOutboxStore *store,
                              OutboxPartition partition, QString leaseOwner, TokenGetter token,
                              QObject *parent = nullptr);
    ~DurableAttachmentExecutor() override;

    QCoro::Task<OutboxTransportResult> execute(DurableOutboxOperation operation) override;
    // Cancels the running transfer of the operation, if any.
    void abort(const QString &operationId);

    [[nodiscard]] int runningTransfers() const { return int(m_transports.size()); }

Q_SIGNALS:
    // The transfer of an attachment's bytes: 0 when a PUT starts (also one
    // that starts over after an interruption), the part handed to storage
    // while it runs (as often as progress is stored), and none once it ended,
    // whether the bytes were stored or not.
    void transferProgress(const QString &attachmentId, std::optional<double> fraction);

private:
    QCoro::Task<OutboxTransportResult> run(DurableOutboxOperation operation, QString token);
    QCoro::Task<OutboxTransportResult> finishCompleted(DurableOutboxOperation operation,
                                                       Attachment attachment);
    QCoro::Task<OutboxTransportResult> finishRecovered(DurableOutboxOperation operation,
                                                       Attachment attachment);
    QCoro::Task<void> transitionTo(DurableOutboxOperation operation, OutboxState state,
                                   double progress);
    QCoro::Task<void> persistResult(DurableOutboxOperation operation, Attachment attachment);
    QCoro::Task<void> writeProgress(QString operationId, double progress);

    UploadsApi *m_uploads;
    DurableOutboxStore *m_store;
    OutboxPartition m_partition;
    QString m_leaseOwner;
    TokenGetter m_token;
    Environment m_environment;
    QHash<QString, std::shared_ptr<UploadTransport>> m_transports;
};

} // namespace velmorix
