#pragma once

#include "features/attachments/domain/pending_upload.h"
#include "features/outbox/domain/durable_outbox_operation.h"
#include "features/outbox/domain/outbox_partition.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

class DurableOutboxStore;

// A file staged for the outbox under the attachment id it will be uploaded as.
struct PreparedDurableAttachment {
    QString attachmentId;
    PickedFile file;
};

// The upload store's door to the durable outbox of one account partition:
// files become attachment operations, which the message side marks consumed
// once a message carrying them was accepted.
class DurableAttachmentQueue final {
public:
    // Stops the running transfer of an operation (the executor's abort).
    using Abort = std::function<void(const QString &operationId)>;
    // Deletes a file the application stashed itself; leaves others alone.
    using Release = std::function<void(const QString &locator)>;
    // What prepareShutdown leaves to do once the partition is fenced.
    using Finish = std::function<void()>;

    // Gives the file the operation will read. On this platform the picked
    // file itself: bytes are read where they lie.
    using Stage = std::function<QCoro::Task<PickedFile>(PickedFile)>;

    struct Options {
        Release release;
        std::function<QString()> newAttachmentId;
        Stage stage;
    };

    DurableAttachmentQueue(DurableOutboxStore *store, OutboxPartition partition, Abort abort,
                           Options options);
    DurableAttachmentQueue(DurableOutboxStore *store, OutboxPartition partition, Abort abort);

    [[nodiscard]] const OutboxPartition &partition() const { return m_partition; }

    QCoro::Task<PreparedDurableAttachment> prepare(PickedFile file);
    // Raises what the store raises (a fenced partition, a bad id); the staged
    // file is released then.
    QCoro::Task<DurableOutboxOperation> enqueuePrepared(PreparedDurableAttachment prepared,
                                                        std::optional<QString> chatId);
    // Stops the transfer, cancels the operation and releases its staged file.
    QCoro::Task<void> cancel(QString operationId);
    // A ready operation becomes consumed and its staged file is released;
    // in any other state nothing happens.
    QCoro::Task<void> markConsumed(QString operationId);
    // The file is read where it lies; nothing to undo.
    void releasePrepared(const PreparedDurableAttachment &prepared);
    // Aborts every attachment transfer of the partition. The staged files
    // stay: a kept partition resumes from them.
    QCoro::Task<Finish> prepareShutdown();

private:
    void releaseStaged(const QString &payload) const;

    DurableOutboxStore *m_store;
    OutboxPartition m_partition;
    Abort m_abort;
    Release m_release;
    std::function<QString()> m_newAttachmentId;
    Stage m_stage;
};

} // namespace velmorix
