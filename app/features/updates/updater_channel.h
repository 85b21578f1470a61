#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>

namespace velmorix {

inline constexpr auto updaterChannelName = "dev.wqz.velmorix/updater";

// What the native side answered to one call.
struct ChannelReply {
    enum class Kind { value, error, notImplemented };

    Kind kind = Kind::notImplemented;
    QVariant value;
    QString errorCode;
    QString errorMessage;

    static ChannelReply of(QVariant value) { return {Kind::value, std::move(value), {}, {}}; }
    static ChannelReply error(QString code, QString message) {
        return {Kind::error, {}, std::move(code), std::move(message)};
    }
    static ChannelReply notImplemented() { return {}; }
};

// The updater's method channel to the native side. Calls answer a value, an
// error or "not implemented" (no native handler); anything else raises.
class UpdaterChannel {
public:
    // Answers a call from the native side.
    using CallHandler = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

    virtual ~UpdaterChannel() = default;
    virtual QCoro::Task<ChannelReply> invoke(QString method, QVariant arguments) = 0;
    virtual void setCallHandler(CallHandler handler) = 0;
};

// A channel without a native side, as on Linux: every call answers "not
// implemented". The handler is kept, so the native side could still call.
class UnavailableUpdaterChannel final : public UpdaterChannel {
public:
    QCoro::Task<ChannelReply> invoke(QString method, QVariant arguments) override;
    void setCallHandler(CallHandler handler) override { m_handler = std::move(handler); }
    [[nodiscard]] const CallHandler &callHandler() const { return m_handler; }

private:
    CallHandler m_handler;
};

} // namespace velmorix
