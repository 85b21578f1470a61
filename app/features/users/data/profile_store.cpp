/*
 * Holds the user's profile and the draft of a new avatar, and emits changed() after updates.
 * load() and save() go through ProfileApi and store results with adopt(), chooseAvatar() uploads a
 * photo and then saves, and a realtime event about a newer version starts a load. Each coroutine
 * that waits on the network remembers m_generation first and drops its result if clear() has
 * raised it or the store was disposed or destroyed. The avatar draft outlives a failed save unless
 * the server finds the upload unusable.
 */
#include "profile_store.h"

#include "core/async.h"
#include "core/json.h"
#include "features/realtime/realtime_connection.h"
#include "features/realtime/socket_event.h"

#include <algorithm>

namespace velmorix {

ProfileStore::ProfileStore(ProfileApi *api, AvatarUploader *uploader, TokenGetter token,
                           RealtimeConnection *realtime, UserIdGetter userId, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_uploader(uploader)
    , m_token(std::move(token))
    , m_realtime(realtime)
    , m_userId(std::move(userId)) {
    if (m_realtime) {
        m_eventConnection =
            connect(m_realtime, &RealtimeConnection::eventReceived, this, &ProfileStore::onEvent);
    }
}

ProfileStore::~ProfileStore() {
    dispose();
}

void ProfileStore::adopt(const WorkspaceUser &user) {
    // An older answer must not overwrite a newer profile: with version 6 held, 5 is dropped and
    // another 6 replaces it. No signal is sent here; load() and save() notify afterwards.
    if (m_profile && user.profileVersion() < m_profile->profileVersion())
        return;
    m_profile = user;
    m_error.reset();
}

QCoro::Task<void> ProfileStore::load() {
    const auto token = m_token();
    if (!token || m_disposed)
        co_return;
    // Calls during a running load collapse into one re-run: three of them set the same flag, and a
    // single load follows.
    if (m_loadRunning) {
        m_reloadRequested = true;
        co_return;
    }
    m_loadRunning = true;
    const std::uint64_t generation = m_generation;
    m_phase = ProfilePhase::loading;
    m_error.reset();
    notify();

    QPointer<ProfileStore> self(this);
    std::optional<WorkspaceUser> answer;
    std::optional<QString> failure;
    try {
        auto request = m_api->read(*token);
        answer = co_await std::move(request);
    } catch (const ProfileException &error) {
        failure = error.message();
    }
    // After clear() a new load may own m_loadRunning, so an outdated one must leave without
    // touching it.
    if (!self || m_disposed || m_generation != generation)
        co_return;
    if (answer) {
        adopt(*answer);
        m_phase = ProfilePhase::ready;
    } else {
        // A profile loaded earlier stays in place; only the error and the phase show the failure.
        m_error = failure;
        m_phase = ProfilePhase::failed;
    }
    m_loadRunning = false;
    const bool again = std::exchange(m_reloadRequested, false);
    notify();
    if (again)
        fireAndForget(load(), QStringLiteral("[profile] reload"));
}

QCoro::Task<bool> ProfileStore::save(std::optional<QString> firstName, ProfileEdit lastName,
                                     ProfileEdit jobTitle, ProfileEdit about) {
    const auto token = m_token();
    if (!token || !m_profile || m_isSaving || m_disposed)
        co_return false;
    // A staged upload wins over a removal; with neither, the edit is unset and the picture stays.
    const ProfileEdit avatar = m_stagedAvatarId  ? ProfileEdit::set(m_stagedAvatarId)
                               : m_avatarRemoved ? ProfileEdit::clear()
                                                 : ProfileEdit();
    m_isSaving = true;
    m_saveError.reset();
    const std::uint64_t generation = m_generation;
    const std::int64_t expectedVersion = m_profile->profileVersion();
    notify();

    QPointer<ProfileStore> self(this);
    // `self` is tested first because the members are gone once the store is destroyed.
    const auto current = [&] { return self && !m_disposed && m_generation == generation; };
    try {
        auto request =
            m_api->update(*token, expectedVersion, std::move(firstName), std::move(lastName),
                          std::move(jobTitle), std::move(about), avatar);
        const WorkspaceUser saved = co_await std::move(request);
        if (!current())
            co_return false;
        adopt(saved);
        clearAvatarDraft();
        m_isSaving = false;
        notify();
        co_return true;
    } catch (const ProfileUnchangedException &) {
        if (!current())
            co_return false;
        m_isSaving = false;
        m_saveError = QStringLiteral("Ничего не изменилось");
        notify();
        co_return false;
    } catch (const ProfileVersionConflictException &error) {
        if (!current())
            co_return false;
        m_isSaving = false;
        m_saveError = error.message();
        // No co_return here: co_await is not allowed in a catch handler, so this case leaves the
        // try and loads below. That load resets m_error but not m_saveError, so the conflict
        // message stays set.
        notify();
    } catch (const ProfileException &error) {
        if (!current())
            co_return false;
        m_isSaving = false;
        m_saveError = error.message();
        if (dynamic_cast<const ProfileAvatarUnavailableException *>(&error)) {
            // The staged photo is the upload and its picture: both go.
            m_stagedAvatarId.reset();
            m_avatarPreview.reset();
            m_avatarPhase = AvatarPhase::failed;
            m_avatarError = error.message();
        }
        notify();
        co_return false;
    }
    // A version conflict: re-read, so the next save goes on top of it.
    co_await load();
    co_return false;
}

QCoro::Task<void> ProfileStore::chooseAvatar(AvatarUploader::Crop crop) {
    if (m_avatarPhase == AvatarPhase::uploading || m_disposed || !m_uploader)
        co_return;
    m_avatarPhase = AvatarPhase::uploading;
    m_avatarProgress = 0;
    m_avatarError.reset();
    const std::uint64_t generation = m_generation;
    notify();

    QPointer<ProfileStore> self(this);
    const auto current = [self, generation] {
        return self && !self->m_disposed && self->m_generation == generation;
    };
    AvatarUploader::Progress progress = [self, current](double fraction) {
        // Reports that arrive after the phase has left uploading are ignored, so a late one cannot
        // lower the final 1.
        if (!current() || self->m_avatarPhase != AvatarPhase::uploading)
            return;
        self->m_avatarProgress = std::clamp(fraction, 0.0, 1.0);
        self->notify();
    };
    auto upload = m_uploader->pickAndUpload(std::move(crop), std::move(progress));
    const std::optional<AvatarUpload> result = co_await std::move(upload);
    if (!current())
        co_return;
    if (!result) {
        // No result restores the earlier state: staged if a previous upload is still waiting, else
        // idle.
        m_avatarPhase = m_stagedAvatarId ? AvatarPhase::staged : AvatarPhase::idle;
        notify();
        co_return;
    }
    if (result->error || !result->attachmentId) {
        m_avatarPhase = AvatarPhase::failed;
        m_avatarError = result->error.value_or(QStringLiteral("Фото не загрузилось"));
        notify();
        co_return;
    }
    m_stagedAvatarId = result->attachmentId;
    m_avatarPreview = result->file;
    // Drops an earlier removal. Otherwise, if the server refused this upload and the staged id was
    // reset, the next save would clear the picture.
    m_avatarRemoved = false;
    m_avatarPhase = AvatarPhase::staged;
    m_avatarProgress = 1;
    // The save below does nothing while no profile is loaded or another save runs; the photo then
    // stays staged and goes with the next save.
    notify();
    (void)co_await save();
}

void ProfileStore::removeAvatar() {
    if (m_disposed)
        return;
    const bool hasAvatar = m_profile && m_profile->avatarUrl();
    if (!hasAvatar && !m_stagedAvatarId)
        return;
    m_stagedAvatarId.reset();
    m_avatarPreview.reset();
    // The removal is only recorded here; the next save sends it as null.
    m_avatarRemoved = true;
    m_avatarPhase = AvatarPhase::idle;
    m_avatarError.reset();
    notify();
}

void ProfileStore::clearAvatarDraft() {
    m_stagedAvatarId.reset();
    m_avatarPreview.reset();
    m_avatarRemoved = false;
    m_avatarProgress = 0;
    m_avatarError.reset();
    m_avatarPhase = AvatarPhase::idle;
}

void ProfileStore::clear() {
    // Coroutines from the old generation return before they reset their running flags, so both
    // flags are reset here; otherwise later loads and saves would be held back.
    ++m_generation;
    m_loadRunning = false;
    m_reloadRequested = false;
    m_profile.reset();
    m_phase = ProfilePhase::idle;
    m_error.reset();
    m_saveError.reset();
    m_isSaving = false;
    clearAvatarDraft();
    notify();
}

void ProfileStore::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_eventConnection);
}

void ProfileStore::onEvent(const SocketEvent &event) {
    if (m_disposed || event.type() != u"workspace.user.profile_changed")
        return;
    // This is the version of the event itself, accepted when absent or 1. The profile's version is
    // in the data.
    const auto version = event.version();
    if (version && *version != 1)
        return;
    const Json &data = event.data();
    const auto userId = stringField(data, "userId");
    if (!userId)
        return;
    const std::optional<QString> own = m_profile  ? std::optional(m_profile->id())
                                       : m_userId ? m_userId()
                                                  : std::nullopt;
    if (!own || *own != *userId)
        return;
    const auto newVersion = intField(data, "version");
    if (!newVersion)
        return;
    // With version 5 held, an event for 5 is ignored and one for 6 starts a load.
    if (m_profile && m_profile->profileVersion() >= *newVersion)
        return;
    fireAndForget(load(), QStringLiteral("[profile] newer version"));
}

void ProfileStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

} // namespace velmorix
