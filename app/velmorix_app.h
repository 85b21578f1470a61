#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class QSettings;
class QTranslator;

namespace velmorix {

class AppLinkSource;
class ChannelMessenger;
class GazeboMediaRoomFactory;
struct AudioDeviceSelection;
class SecureStore;
class SoundOutput;
class SystemAppearance;
class VelmorixAppState;

// The root of the application: owns the composition root and the UI engine
// and, through it, the window. Lives for the whole process.
class VelmorixApp final : public QObject {
    Q_OBJECT
public:
    // `soundOutput` plays the message sounds; always given. `roomFactory`
    // makes the call's media rooms (none: rooms that refuse to connect), which
    // switch devices in `audioSelection`, the state the device list reads.
    explicit VelmorixApp(std::shared_ptr<SoundOutput> soundOutput,
                         std::shared_ptr<GazeboMediaRoomFactory> roomFactory = {},
                         std::shared_ptr<AudioDeviceSelection> audioSelection = {});
    ~VelmorixApp() override;

    // Wires the composition root, loads the root component and shows its
    // window. False when it failed to load.
    bool run();

    [[nodiscard]] QQmlApplicationEngine &engine() const { return *m_engine; }
    [[nodiscard]] VelmorixAppState &state() const { return *m_state; }
    // Where the host answers the native method channels.
    [[nodiscard]] ChannelMessenger &messenger() const { return *m_messenger; }
    // Links handed over by the desktop (invitations).
    [[nodiscard]] AppLinkSource &links() const { return *m_links; }

private Q_SLOTS:
    void tracePageLoaded();

private:
    // With the start-up trace on: each frame and page of the start.
    void traceFrames(QQuickWindow *window);

    // Qt's own Russian texts for its standard components.
    std::unique_ptr<QTranslator> m_translator;
    // Declared before the engine: QML may call channels until the engine dies.
    std::shared_ptr<SoundOutput> m_soundOutput;
    std::unique_ptr<ChannelMessenger> m_messenger;
    std::unique_ptr<AppLinkSource> m_links;
    // What the composition root is built from; it outlives the root.
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<SystemAppearance> m_appearance;
    std::unique_ptr<VelmorixAppState> m_state;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QMetaObject::Connection m_firstFrame;
    QPointer<QObject> m_tracedPage;
};

} // namespace velmorix
