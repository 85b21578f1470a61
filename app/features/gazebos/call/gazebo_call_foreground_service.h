/*
 * Sets out, as abstract interfaces, how the call reaches the system's service for an ongoing call
 * and for screen capture. A call is named by gazebo id, generation and session nonce, which go
 * into each step from prepare to stop and come back with an action from the system.
 */
#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix {

enum class GazeboForegroundCallState { connected, reconnecting };
enum class GazeboForegroundCallAction { setMicrophoneEnabled, hangUp };

// The operating system's facility for ongoing calls, as the call controller
// drives it.
class GazeboCallForegroundService {
public:
    using ActionHandler = std::function<QCoro::Task<void>(
        QString gazeboId, QString sessionNonce, std::int64_t generation,
        GazeboForegroundCallAction action, std::optional<bool> microphoneEnabled)>;

    virtual ~GazeboCallForegroundService() = default;

    // The strings come by value so that a coroutine implementing this owns them across its
    // suspensions; a reference could outlive the caller's string.
    virtual QCoro::Task<bool> prepare(QString gazeboId, std::int64_t generation,
                                      bool microphoneEnabled, QString sessionNonce,
                                      GazeboForegroundCallState state, QString title) = 0;
    virtual QCoro::Task<bool> start(QString gazeboId, std::int64_t generation,
                                    bool microphoneEnabled, QString sessionNonce,
                                    GazeboForegroundCallState state, QString title) = 0;
    virtual QCoro::Task<void> update(QString gazeboId, std::int64_t generation,
                                     bool microphoneEnabled, QString sessionNonce,
                                     GazeboForegroundCallState state, QString title) = 0;
    virtual QCoro::Task<void> stop(QString gazeboId, std::int64_t generation,
                                   QString sessionNonce) = 0;
    virtual QCoro::Task<void> releasePreparedCall() = 0;
    virtual void setOnAction(ActionHandler handler) = 0;
};

// Kept apart from the call interface, so a class may implement either one without the other.
class GazeboScreenCaptureForegroundService {
public:
    virtual ~GazeboScreenCaptureForegroundService() = default;
    virtual QCoro::Task<bool> prepareScreenCapture() = 0;
    virtual QCoro::Task<void> stopScreenCapture() = 0;
};

} // namespace velmorix
