/*
 * Opens a shared library the first time a media room is wanted and builds rooms on the clients
 * that its entry point makes. Two candidate paths are derived from the application's directory,
 * the first one that exists is opened, and the resulting function pointer is kept in the factory
 * for later rooms. When there is no entry point, or it returns no client, create() hands out a
 * room from UnavailableMediaRoomFactory, so callers get a room object either way.
 */
#include "features/gazebos/call/media_client_module.h"

#include "features/gazebos/call/livekit_gazebo_media_room.h"
#include "features/gazebos/call/unavailable_media_room.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <dlfcn.h>

namespace velmorix {

namespace {
Q_LOGGING_CATEGORY(lcMediaModule, "velmorix.call.media")
} // namespace

QStringList mediaClientModuleCandidates(const QString &executableDir) {
    const QString file = QStringLiteral(VELMORIX_MEDIA_MODULE_FILE);
    return {QDir::cleanPath(executableDir + u'/' + file),
            QDir::cleanPath(executableDir + u'/' +
                            QStringLiteral(VELMORIX_MEDIA_MODULE_INSTALL_DIR) + u'/' + file)};
}

MediaClientModuleEntry openMediaClientModule(const QStringList &candidates) {
    for (const QString &path : candidates) {
        // Only absolute paths: dlopen searches the library path for bare names.
        if (!QFileInfo(path).isAbsolute() || !QFileInfo::exists(path))
            continue;
        // Every symbol now: a module from another build fails here, not mid-call.
        void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        // A file that exists but does not load ends the search: with A and B both present, a
        // failure on A returns null and B is not tried. dlerror() is read at once because a later
        // dl call would replace its text.
        if (!handle) {
            qCWarning(lcMediaModule).noquote() << "media client not loaded:" << dlerror();
            return nullptr;
        }
        auto entry =
            reinterpret_cast<MediaClientModuleEntry>(dlsym(handle, mediaClientModuleEntryName));
        // A module without the symbol is closed and the null entry is returned below. On success
        // the handle stays open, since unmapping the module would leave the returned pointer
        // dangling.
        if (!entry) {
            qCWarning(lcMediaModule).noquote()
                << "media client not loaded:" << path << "has no entry point";
            dlclose(handle);
        }
        return entry;
    }
    qCWarning(lcMediaModule).noquote() << "media client not found:" << candidates.join(u", ");
    return nullptr;
}

ModuleMediaRoomFactory::ModuleMediaRoomFactory(QStringList candidates,
                                               std::shared_ptr<AudioDeviceSelection> selection,
                                               std::shared_ptr<ScreenCastSource> screenCast)
    : m_candidates(std::move(candidates))
    , m_selection(std::move(selection))
    , m_screenCast(std::move(screenCast)) {
}

std::shared_ptr<GazeboMediaRoom> ModuleMediaRoomFactory::create() {
    if (!m_opened) {
        // Set before the attempt, so a failure is remembered as well: m_entry stays null and later
        // rooms neither search nor log again.
        m_opened = true;
        m_entry = openMediaClientModule(m_candidates);
    }
    // The entry point runs once per room, so each room gets its own client, and a null result
    // affects that room alone. The unique_ptr takes ownership of the raw pointer straight away.
    std::unique_ptr<LiveKitClient> client(m_entry ? m_entry(&m_selection) : nullptr);
    if (!client)
        return UnavailableMediaRoomFactory().create();
    return std::make_shared<LiveKitGazeboMediaRoom>(std::move(client), systemClock(), m_screenCast);
}

std::shared_ptr<GazeboMediaRoomFactory>
makeModuleMediaRoomFactory(std::shared_ptr<AudioDeviceSelection> selection,
                           std::shared_ptr<ScreenCastSource> screenCast) {
    return std::make_shared<ModuleMediaRoomFactory>(
        mediaClientModuleCandidates(QCoreApplication::applicationDirPath()), std::move(selection),
        std::move(screenCast));
}

} // namespace velmorix
