#pragma once

#include "core/instant.h"
#include "features/gazebos/domain/gazebo_records.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix {

enum class GazeboCallPhase { idle, joining, connected, reconnecting, leaving, failed };

// What the recording badge needs of the call: its phase and the gazebo it
// sits in. The call controller implements it.
class GazeboCallStatus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] virtual GazeboCallPhase phase() const = 0;
    [[nodiscard]] virtual std::optional<QString> joinedGazeboId() const = 0;

Q_SIGNALS:
    void changed();
};

// Whether the gazebo of the running call is being recorded, and since when:
// read at once when the call connects or reconnects, then every 2 s while it
// lasts; forgotten when it ends.
class GazeboRecordingController final : public QObject {
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<GazeboActiveRecordingState>(QString gazeboId)>;
    // Starts a periodic timer and answers a function that stops it.
    using PeriodicTimer =
        std::function<std::function<void()>(std::chrono::milliseconds, std::function<void()>)>;

    static constexpr std::chrono::milliseconds pollInterval{2000};

    GazeboRecordingController(GazeboCallStatus *call, Loader loader, PeriodicTimer timer = {},
                              QObject *parent = nullptr);
    ~GazeboRecordingController() override;

    [[nodiscard]] bool recording() const { return m_recording; }
    [[nodiscard]] const std::optional<Instant> &startedAt() const { return m_startedAt; }
    [[nodiscard]] bool loading() const { return m_loading; }

    QCoro::Task<void> refresh();
    void clear();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void callChanged();
    void startPoll();
    void stopPoll();
    QCoro::Task<void> read(QString gazeboId, std::uint64_t generation);
    void notify();

    QPointer<GazeboCallStatus> m_call;
    Loader m_loader;
    PeriodicTimer m_timer;
    std::function<void()> m_stopTimer;
    std::optional<QString> m_gazeboId;
    bool m_recording = false;
    std::optional<Instant> m_startedAt;
    bool m_loading = false;
    bool m_disposed = false;
    std::uint64_t m_generation = 0;
};

} // namespace velmorix
