#pragma once

#include <QObject>

#include <memory>

class QQmlApplicationEngine;

namespace velmorix {

class AppLinkSource;
class ChannelMessenger;

// The root of the application: owns the UI engine and, through it, the
// window. Lives for the whole process.
class VelmorixApp final : public QObject {
    Q_OBJECT
public:
    VelmorixApp();
    ~VelmorixApp() override;

    // Loads the root component and shows its window. False when it failed to
    // load.
    bool run();

    [[nodiscard]] QQmlApplicationEngine &engine() const { return *m_engine; }
    // Where the host answers the native method channels.
    [[nodiscard]] ChannelMessenger &messenger() const { return *m_messenger; }
    // Links handed over by the desktop (invitations).
    [[nodiscard]] AppLinkSource &links() const { return *m_links; }

private:
    // Declared before the engine: QML may call channels until the engine dies.
    std::unique_ptr<ChannelMessenger> m_messenger;
    std::unique_ptr<AppLinkSource> m_links;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

} // namespace velmorix
