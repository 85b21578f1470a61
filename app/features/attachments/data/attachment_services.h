#pragma once

#include "core/ui/attachments_scope.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/data/attachment_picker.h"
#include "features/attachments/data/attachment_saver.h"
#include "features/attachments/data/attachment_sources.h"
#include "features/attachments/data/durable_attachments.h"
#include "features/attachments/data/uploads_api.h"
#include "features/attachments/data/uploads_avatar_uploader.h"
#include "features/attachments/data/uploads_scope.h"
#include "features/gifs/data/gif_store.h"
#include "features/gifs/data/gifs_api.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QClipboard;

namespace velmorix {

class CacheDatabase;
class WorkspaceScopedClient;

// The app-wide services of attachments and GIFs, made once by the
// composition root: the uploads interface, the downloader, the saver, the
// attachment clipboard, the file picker with its dialog bridge, the GIF
// interface and store, and the two scopes through which screens reach them.
// The methods are the root's steps: attach and forget an account's cache,
// end a session, leave a workspace, attach a partition's durable uploads.
class AttachmentServices final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;

    struct Dependencies {
        QUrl apiBaseUrl;
        WorkspaceScopedClient *http = nullptr;
        TokenGetter token;
        // AuthRepository::revalidate, not awaited.
        std::function<void()> revalidate;
        // Null without a GUI: nothing is copied then.
        QClipboard *clipboard = nullptr;
        // The per-user cache folder (clipboard copies live there).
        QString cacheRoot;
        // The portal's parent window ("x11:<id>"), empty when unknown.
        std::function<QString()> parentWindow;
    };

    explicit AttachmentServices(Dependencies dependencies, QObject *parent = nullptr);
    ~AttachmentServices() override;

    [[nodiscard]] UploadsApi *uploads() { return &m_uploads; }
    [[nodiscard]] AttachmentDownloader *downloader() { return m_downloader; }
    [[nodiscard]] AttachmentSaver *saver() { return m_saver.get(); }
    [[nodiscard]] AttachmentClipboard *clipboard() { return &m_clipboard; }
    [[nodiscard]] FileDialogBridge *fileDialog() { return m_fileDialog; }
    [[nodiscard]] PlatformAttachmentPicker *picker() { return m_picker; }
    [[nodiscard]] GifsApi *gifsApi() { return &m_gifsApi; }
    [[nodiscard]] GifStore *gifs() { return m_gifs; }
    [[nodiscard]] AttachmentsScope *attachmentsScope() { return m_attachmentsScope; }
    [[nodiscard]] UploadsScope *uploadsScope() { return m_uploadsScope; }
    // The own profile's uploader ("user_avatar").
    [[nodiscard]] AvatarUploader *avatarUploader() { return &m_avatarUploader; }
    // A new uploader for `purpose` ("chat_avatar" for a group's picture).
    [[nodiscard]] std::unique_ptr<UploadsAvatarUploader> makeAvatarUploader(QString purpose);

    // Makes both scopes findable from what `host` (the QML engine, or the
    // root window) builds. They stay this object's to delete.
    void installScopes(QObject *host);

    // The cache attach step: recent GIFs of the account (not awaited).
    void attachAccount(std::shared_ptr<CacheDatabase> database, QString accountKey);
    // Before the account's cached rows are forgotten.
    QCoro::Task<void> forgetAccount();
    // Session end: the GIF state and the downloader's memory go.
    void endSession();
    // Leaving the current workspace.
    void leaveWorkspace();
    // The durable uploads of an attached partition; hand the executor to
    // the outbox router and the queue's markConsumed to the message runtime.
    [[nodiscard]] DurableAttachments attachPartition(DurableOutboxStore *store,
                                                     OutboxPartition partition, QString workerName);

private:
    Dependencies m_dependencies;
    UploadsApi m_uploads;
    QPointer<AttachmentDownloader> m_downloader;
    std::unique_ptr<AttachmentSaver> m_saver;
    PlatformAttachmentClipboard m_clipboard;
    QPointer<FileDialogBridge> m_fileDialog;
    QPointer<PlatformAttachmentPicker> m_picker;
    GifsApi m_gifsApi;
    QPointer<GifStore> m_gifs;
    QPointer<AttachmentsScope> m_attachmentsScope;
    QPointer<UploadsScope> m_uploadsScope;
    UploadsAvatarUploader m_avatarUploader;
};

} // namespace velmorix
