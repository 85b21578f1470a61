#pragma once

#include "core/async.h"
#include "core/channels/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

enum class GazeboPipSurface { full, system };
enum class GazeboPipNativeAction { entered, exited, hangUp, toggleMicrophone };

// The system picture-in-picture window for a remote screen share, bound to
// one call identity: native actions of any other call are ignored. Nothing
// answers on this desktop, so entering answers false and the surface stays
// `full`.
class GazeboSystemPipController final : public QObject {
    Q_OBJECT
public:
    using ActionHandler = std::function<QCoro::Task<void>(GazeboPipNativeAction)>;

    GazeboSystemPipController(ChannelMessenger *messenger, ActionHandler onAction,
                              QObject *parent = nullptr);
    ~GazeboSystemPipController() override;

    // Fails with std::logic_error for a second owner, std::invalid_argument
    // for an incomplete identity.
    QCoro::Task<void> attachExistingRenderer(QString gazeboId, std::int64_t generation,
                                             bool microphoneEnabled, const void *owner,
                                             QString sessionNonce);
    QCoro::Task<bool> enterSystemPip();
    QCoro::Task<void> setInAppMini();
    QCoro::Task<void> updateMicrophone(bool enabled);
    QCoro::Task<void> detach();
    void dispose();

    [[nodiscard]] GazeboPipSurface surface() const { return m_surface; }

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] std::optional<QVariantMap> identity() const;
    [[nodiscard]] QVariantMap arguments() const;
    QCoro::Task<bool> send(QString method, QVariant arguments);
    QCoro::Task<bool> runEnter(std::uint64_t generation);
    void handleNativeCall(const MethodCall &call, MethodReply reply);
    void setSurface(GazeboPipSurface surface, bool notifyChange = true);
    void notify();

    std::unique_ptr<MethodChannel> m_channel;
    std::shared_ptr<ActionHandler> m_onAction;
    const void *m_owner = nullptr;
    std::optional<QString> m_gazeboId;
    std::optional<QString> m_sessionNonce;
    std::optional<std::int64_t> m_generation;
    bool m_hasRealVideoTrack = false;
    bool m_microphoneEnabled = false;
    GazeboPipSurface m_surface = GazeboPipSurface::full;
    bool m_disposed = false;
    std::uint64_t m_attachGeneration = 0;
    std::uint64_t m_nativeRequestGeneration = 0;
    std::optional<SharedResult<bool>> m_entering;
};

} // namespace velmorix
