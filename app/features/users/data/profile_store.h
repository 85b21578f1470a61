/*
 * Declares the observable state of the user's own profile: the loaded record, a save under way and
 * an avatar draft. Each of the three has its own phase or flag and its own error, so they can be
 * shown side by side. Loading, saving and choosing an avatar are coroutines, while the getters
 * answer at once from the fields. changed() carries no payload, so a listener reads again
 * whichever getters it shows.
 */
#pragma once

#include "features/attachments/domain/avatar_uploader.h"
#include "features/users/data/profile_api.h"
#include "features/users/domain/workspace_user.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix {

class RealtimeConnection;
class SocketEvent;

enum class ProfilePhase { idle, loading, ready, failed };
enum class AvatarPhase { idle, uploading, staged, failed };

// The signed-in user's own profile: loads coalesced into one running read
// plus at most one re-run, saves against the held version, the avatar draft,
// and a re-read when another device saved a newer version.
class ProfileStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using UserIdGetter = std::function<std::optional<QString>()>;

    // `uploader` may be none: choosing an avatar then does nothing.
    ProfileStore(ProfileApi *api, AvatarUploader *uploader, TokenGetter token,
                 RealtimeConnection *realtime, UserIdGetter userId, QObject *parent = nullptr);
    ~ProfileStore() override;

    // The getters that return const references hand out the store's own fields: copy the value
    // before a co_await or a call that may change it.
    [[nodiscard]] const std::optional<WorkspaceUser> &profile() const { return m_profile; }
    [[nodiscard]] ProfilePhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] bool isSaving() const { return m_isSaving; }
    [[nodiscard]] const std::optional<QString> &saveError() const { return m_saveError; }
    [[nodiscard]] AvatarPhase avatarPhase() const { return m_avatarPhase; }
    [[nodiscard]] double avatarProgress() const { return m_avatarProgress; }
    [[nodiscard]] const std::optional<QString> &avatarError() const { return m_avatarError; }
    [[nodiscard]] const std::optional<QString> &stagedAvatarId() const { return m_stagedAvatarId; }
    [[nodiscard]] const std::optional<PickedFile> &avatarPreview() const { return m_avatarPreview; }
    [[nodiscard]] bool avatarRemoved() const { return m_avatarRemoved; }

    QCoro::Task<void> load();
    QCoro::Task<bool> save(std::optional<QString> firstName = {}, ProfileEdit lastName = {},
                           ProfileEdit jobTitle = {}, ProfileEdit about = {});
    QCoro::Task<void> chooseAvatar(AvatarUploader::Crop crop);
    void removeAvatar();
    void clear();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void adopt(const WorkspaceUser &user);
    void clearAvatarDraft();
    void onEvent(const SocketEvent &event);
    void notify();

    // A plain pointer does not turn null when its target dies, as m_realtime below does, so the
    // API must outlive the store. The same holds for an uploader, if one was given.
    ProfileApi *m_api;
    AvatarUploader *m_uploader;
    TokenGetter m_token;
    QPointer<RealtimeConnection> m_realtime;
    UserIdGetter m_userId;
    // Kept so that this one subscription can be cut while both ends are still alive.
    QMetaObject::Connection m_eventConnection;

    std::optional<WorkspaceUser> m_profile;
    ProfilePhase m_phase = ProfilePhase::idle;
    std::optional<QString> m_error;
    bool m_isSaving = false;
    std::optional<QString> m_saveError;
    AvatarPhase m_avatarPhase = AvatarPhase::idle;
    double m_avatarProgress = 0;
    std::optional<QString> m_avatarError;
    std::optional<QString> m_stagedAvatarId;
    std::optional<PickedFile> m_avatarPreview;
    bool m_avatarRemoved = false;
    bool m_disposed = false;
    bool m_loadRunning = false;
    // A flag and not a count: three requests made during one read still leave a single re-run.
    bool m_reloadRequested = false;
    std::uint64_t m_generation = 0;
};

} // namespace velmorix
