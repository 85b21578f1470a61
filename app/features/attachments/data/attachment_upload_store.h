#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "features/attachments/data/attachment_sources.h"
#include "features/attachments/data/durable_attachment_queue.h"
#include "features/attachments/data/upload_transport.h"
#include "features/attachments/data/uploads_api.h"
#include "features/attachments/domain/pending_upload.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

// The files a user has just given to one chat, until the sender takes them.
// It refuses what cannot be sent, and either uploads each file itself (grant,
// PUT, complete, scan wait) or, with a durable queue, turns it into an
// attachment operation of the outbox that survives a restart.
class PlatformAttachmentPicker;

class AttachmentUploadStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using Revalidate = std::function<void()>;

    struct Environment {
        UploadTransportFactory transports = platformUploadTransports();
        std::function<QString()> newId;
        // Waits between scan polls.
        std::function<QCoro::Task<void>(Micros)> delay;
        // Deletes a file the application stashed itself; others stay.
        std::function<void(const QString &locator)> release;
        // The sources. Without a picker `attach` does nothing; without a
        // clipboard (no GUI) nothing is pasted.
        PlatformAttachmentPicker *picker = nullptr;
        QClipboard *clipboard = nullptr;
        PickedBytes *stash = nullptr;
    };

    static constexpr std::int64_t maxBytes = 100'000'000;

    AttachmentUploadStore(UploadsApi *uploads, QString chatId,
                          std::shared_ptr<DurableAttachmentQueue> queue, Revalidate revalidate,
                          TokenGetter token, Environment environment, QObject *parent = nullptr);
    AttachmentUploadStore(UploadsApi *uploads, QString chatId,
                          std::shared_ptr<DurableAttachmentQueue> queue, Revalidate revalidate,
                          TokenGetter token, QObject *parent = nullptr);
    ~AttachmentUploadStore() override;

    [[nodiscard]] const QString &chatId() const { return m_chatId; }
    [[nodiscard]] bool isDurable() const { return m_queue != nullptr; }
    // The list without the uploads a running takeForSend holds.
    [[nodiscard]] QList<PendingUpload> uploads() const;
    [[nodiscard]] bool canRequestSend() const;
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    // Opens the file picker; a picker that fails changes nothing.
    QCoro::Task<void> attach(AttachmentKind kind);
    bool attachFromClipboard();
    bool attachDropped(std::vector<DroppedItem> items);
    // PNG bytes from the camera, taken as "Фото.png".
    bool attachPhotograph(QByteArray png);
    // Where every source ends: takes the files while a session is held, else
    // lets stashed ones go. False when nothing was taken.
    bool takeOrLetGo(std::vector<PickedFile> files);
    // The uploads ready to go into messages; on the direct path it waits
    // until each candidate is ready or failed.
    QCoro::Task<std::vector<PendingUpload>> takeForSend();
    void cancel(const QString &uploadId);
    // Acts as a cancel of every upload; nothing is notified afterwards.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    struct ChangeAwaiter {
        AttachmentUploadStore *store;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { store->m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    [[nodiscard]] bool hasSession() const;
    void take(const std::vector<PickedFile> &files);
    [[nodiscard]] std::optional<QString> refusalOf(const PickedFile &file) const;
    void prepare(const QString &uploadId);
    QCoro::Task<void> watchPreparation(QString uploadId, quint64 serial,
                                       SharedResult<PreparedDurableAttachment> work);
    QCoro::Task<void> run(QString uploadId);
    QCoro::Task<std::optional<Attachment>> awaitScan(QString uploadId, QString token,
                                                     Attachment attachment);
    QCoro::Task<std::vector<PendingUpload>> takeDirect(QList<QString> candidates);
    QCoro::Task<std::vector<PendingUpload>> takeDurable(QList<QString> candidates);

    [[nodiscard]] const PendingUpload *current(const QString &uploadId) const;
    [[nodiscard]] bool isLive(const QString &uploadId) const;
    void replace(const PendingUpload &upload);
    void remove(const QString &uploadId);
    void fail(const QString &uploadId, const QString &text, bool retryable);
    void releaseStash(const PickedFile &file) const;
    void notify();
    void resumeWaiters();

    UploadsApi *m_uploads;
    QString m_chatId;
    std::shared_ptr<DurableAttachmentQueue> m_queue;
    Revalidate m_revalidate;
    TokenGetter m_token;
    Environment m_environment;

    QList<PendingUpload> m_list;
    QSet<QString> m_taken;
    std::vector<std::coroutine_handle<>> m_waiters;
    struct Preparation {
        SharedResult<PreparedDurableAttachment> work;
        quint64 serial = 0;
    };
    QHash<QString, Preparation> m_preparations;
    quint64 m_preparationSerial = 0;
    QHash<QString, std::shared_ptr<UploadTransport>> m_transports;
    bool m_disposed = false;
};

} // namespace velmorix
