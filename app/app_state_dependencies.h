#pragma once

#include "core/instant.h"
#include "features/auth/data/native_google_identity_provider.h"
#include "features/auth/data/secure_store.h"
#include "features/cache/cache_database.h"
#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/messages/data/message_outbox_runtime.h"
#include "features/realtime/realtime_connection.h"
#include "features/updates/updater_channel.h"
#include "features/users/data/device_presence_controller.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QSettings;

namespace velmorix {

class AppLinkSource;
class ChannelMessenger;
class FirebasePushRegistration;
class PushInbox;
class SoundOutput;
class SoundPreferenceStore;
class SystemAppearance;

// What the composition root is built from: the outside world it runs in and
// the timings tests shorten.
struct AppStateDependencies {
    using CacheOpener = std::function<QCoro::Task<std::shared_ptr<CacheDatabase>>()>;

    QUrl apiBaseUrl;
    std::shared_ptr<SecureStore> secureStore;
    // Preferences (session keys, appearance, sounds, server
    // configuration); must outlive the root.
    QSettings *settings = nullptr;
    // The desktop's light/dark choice; may be null.
    SystemAppearance *appearance = nullptr;
    GoogleSignInConfig google;
    Clock clock = systemClock();
    // Plays the message sounds; bootstrap builds it. None plays nothing.
    std::shared_ptr<SoundOutput> soundOutput;
    // Where the sound switch is kept; defaults to `settings`.
    std::shared_ptr<SoundPreferenceStore> soundPreferences;
    // Push is not started in this build: both stay null, and every push
    // step is skipped. Owned by the caller.
    FirebasePushRegistration *pushRegistration = nullptr;
    PushInbox *pushInbox = nullptr;
    // Opens the cache database once, on first use; defaults to the file
    // in the application-support folder. Answers null without a cache.
    CacheOpener openCache;
    std::shared_ptr<UpdaterChannel> updaterChannel;
    // Socket intervals; tests shorten them.
    RealtimeTimings realtimeTimings;
    // Where the host answers the native channels (idle time, sleep);
    // none: device presence decides nothing. Owned by the caller.
    ChannelMessenger *messenger = nullptr;
    // Device presence intervals; tests shorten them.
    DevicePresenceTimings presenceTimings;
    // The links the desktop opens the app with; none: no invite link
    // arrives. Owned by the caller.
    AppLinkSource *links = nullptr;
    // Whose https invite links are ours (AppConfig::webDomain()).
    QString webDomain;
    // Makes the call's media rooms; none: rooms that refuse to connect.
    std::shared_ptr<GazeboMediaRoomFactory> gazeboRoomFactory;
    // The devices the rooms last switched to; none: a state of its own.
    std::shared_ptr<AudioDeviceSelection> audioDeviceSelection;
    // The call's timings; tests shorten them.
    GazeboCallTimings gazeboCallTimings;
    // The message outbox's timer, back-off and pruning; tests shorten them.
    MessageOutboxRuntime::Options outboxOptions;
    // How often the cache file is tried again while it refuses writes or
    // the disk has no room.
    std::chrono::milliseconds cacheRetryInterval{30000};
};

} // namespace velmorix
