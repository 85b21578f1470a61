/*
 * Builds the attachment and GIF services once and wires them together from the shared
 * dependencies. Services held by value lend their addresses to the objects made after them, while
 * the QObject services are children of this object watched through QPointer. Account, session and
 * workspace steps then act on that shared set: attaching an account gives the GIF store a cache,
 * forgetting it takes the cache away, and ending a session clears the in-memory state.
 */
#include "attachment_services.h"

#include "core/async.h"
#include "features/cache/recent_gifs_cache.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// A profile or group photo is a picture: videos are not offered.
QCoro::Task<std::vector<PickedFile>> pickPhoto(QPointer<PlatformAttachmentPicker> picker) {
    // The caller passes a QPointer, so a picker already destroyed yields an empty choice instead
    // of a call on a dead object.
    if (!picker)
        co_return std::vector<PickedFile>();
    co_return co_await picker->pick(AttachmentKind::photo);
}

} // namespace

// The avatar uploader is initialised before m_picker is assigned in the body. Its lambda therefore
// captures this and reads m_picker only when a photo is asked for.
AttachmentServices::AttachmentServices(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_uploads(m_dependencies.apiBaseUrl, m_dependencies.http)
    , m_downloader(new AttachmentDownloader(m_dependencies.http, m_dependencies.apiBaseUrl, this))
    , m_saver(createAttachmentSaver())
    , m_clipboard(m_dependencies.clipboard, m_dependencies.cacheRoot)
    , m_fileDialog(new FileDialogBridge(this))
    , m_gifsApi(m_dependencies.apiBaseUrl, m_dependencies.http)
    , m_avatarUploader(&m_uploads, m_dependencies.token, UploadsAvatarUploader::userAvatar,
                       [this] { return pickPhoto(m_picker); }) {
    // The picker receives the file dialog, so m_fileDialog must already exist here.
    m_picker = new PlatformAttachmentPicker(
        PlatformAttachmentPicker::Options{QString(), m_dependencies.parentWindow, m_fileDialog},
        this);
    m_gifs = new GifStore(&m_gifsApi, m_dependencies.token, m_dependencies.revalidate, this);
    m_attachmentsScope =
        new AttachmentsScope(m_downloader, m_saver.get(), &m_clipboard, m_dependencies.token,
                             m_dependencies.apiBaseUrl, this);
    m_uploadsScope = new UploadsScope(&m_uploads, this);
}

// installScopes may have given the scopes another parent, so child deletion here would miss them.
// If that host has already deleted them, the QPointers are null and delete does nothing.
AttachmentServices::~AttachmentServices() {
    // Scopes handed to a host hold pointers into this object.
    delete m_attachmentsScope.data();
    delete m_uploadsScope.data();
}

void AttachmentServices::installScopes(QObject *host) {
    if (m_uploadsScope)
        m_uploadsScope->setParent(host);
    if (m_attachmentsScope)
        m_attachmentsScope->setParent(host);
}

std::unique_ptr<UploadsAvatarUploader> AttachmentServices::makeAvatarUploader(QString purpose) {
    return std::make_unique<UploadsAvatarUploader>(&m_uploads, m_dependencies.token,
                                                   std::move(purpose),
                                                   [this] { return pickPhoto(m_picker); });
}

void AttachmentServices::attachAccount(std::shared_ptr<CacheDatabase> database,
                                       QString accountKey) {
    // Without a database the GIF store keeps whatever cache it had.
    if (!m_gifs || !database)
        return;
    auto cache = std::make_shared<RecentGifsCache>(std::move(database), std::move(accountKey));
    fireAndForget(m_gifs->useCache(std::move(cache)), u"[gif] recents"_s);
}

QCoro::Task<void> AttachmentServices::forgetAccount() {
    // The local QPointer lives in the coroutine frame, so the check does not depend on this
    // object's member later.
    QPointer<GifStore> gifs = m_gifs;
    if (gifs)
        co_await gifs->useCache(nullptr);
}

void AttachmentServices::endSession() {
    if (m_gifs)
        m_gifs->clear();
    if (m_downloader)
        m_downloader->clear();
}

void AttachmentServices::leaveWorkspace() {
    // Unlike endSession, this leaves the downloader's memory alone.
    if (m_gifs)
        m_gifs->clear();
}

DurableAttachments AttachmentServices::attachPartition(DurableOutboxStore *store,
                                                       OutboxPartition partition,
                                                       QString workerName) {
    return makeDurableAttachments(&m_uploads, store, std::move(partition), std::move(workerName),
                                  m_dependencies.token);
}

} // namespace velmorix
