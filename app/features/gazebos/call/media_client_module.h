#pragma once

#include "core/audio/audio_device_backend.h"
#include "core/screen_share/screen_cast.h"
#include "features/gazebos/call/gazebo_media_room.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace velmorix {

class LiveKitClient;

// The media client lives in a module of its own (GStreamer, protobuf and the
// signalling tables cost memory and start-up time that nothing needs before a
// call). Its one entry point, found by this name, makes a new client over the
// shared device selection; the caller owns it. Null when it could not start.
using MediaClientModuleEntry =
    LiveKitClient *(*)(const std::shared_ptr<AudioDeviceSelection> *selection);
inline constexpr const char *mediaClientModuleEntryName = "velmorix_media_client_create";

// Where the module may be: fixed places beside the executable in `executableDir`
// (its build folder, then its installed library folder). Never the working
// directory or the environment: a library planted there would run as the app.
[[nodiscard]] QStringList mediaClientModuleCandidates(const QString &executableDir);

// Opens the first of `candidates` that exists and hands back its entry point,
// or null (logged) when none does or it cannot be loaded. Never unloaded: its
// code runs until the process ends.
[[nodiscard]] MediaClientModuleEntry openMediaClientModule(const QStringList &candidates);

// Rooms over the module's client, opened on the first create(). Without a
// usable module every room refuses to connect, as in a build without the
// media client, and the cause is logged once.
class ModuleMediaRoomFactory final : public GazeboMediaRoomFactory {
public:
    ModuleMediaRoomFactory(QStringList candidates, std::shared_ptr<AudioDeviceSelection> selection,
                           std::shared_ptr<ScreenCastSource> screenCast = nullptr);
    std::shared_ptr<GazeboMediaRoom> create() override;

private:
    QStringList m_candidates;
    std::shared_ptr<AudioDeviceSelection> m_selection;
    std::shared_ptr<ScreenCastSource> m_screenCast;
    bool m_opened = false;
    MediaClientModuleEntry m_entry = nullptr;
};

// The factory over the module beside the running executable; `screenCast`
// as for LiveKitGazeboMediaRoom.
[[nodiscard]] std::shared_ptr<GazeboMediaRoomFactory>
makeModuleMediaRoomFactory(std::shared_ptr<AudioDeviceSelection> selection,
                           std::shared_ptr<ScreenCastSource> screenCast = nullptr);

} // namespace velmorix
