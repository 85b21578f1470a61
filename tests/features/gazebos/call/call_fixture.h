#pragma once

#include "core/bounded_wait.h"
#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/data/gazebos_api_exception.h"
#include "support/await_task.h"
#include "support/fake_media_room.h"
#include "support/manual_clock.h"

#include "../gazebo_fixtures.h"

#include <QStringList>

#include <deque>
#include <memory>

namespace velmorix::test {

using namespace std::chrono_literals;

inline Gazebo callGazebo(const QString &id = QString::fromLatin1(gazeboId),
                         bool screenSharing = true) {
    Json json = gazeboJson(id);
    json["screenSharingEnabled"] = screenSharing;
    return Gazebo::fromJson(json);
}

// A controller over a fake room, a manual clock and short timings; tickets,
// leave signals and permission answers are scripted per test.
struct CallFixture {
    ManualClock clock;
    std::shared_ptr<FakeMediaRoomFactory> rooms = std::make_shared<FakeMediaRoomFactory>();
    // Each ticket request takes the next answer; without one a fresh ticket.
    std::deque<std::function<QCoro::Task<GazeboTicket>(QString)>> tickets;
    QStringList ticketRequests;
    QStringList leaveSignals;
    QStringList localLeft;
    QStringList diagnostics;
    bool leaveSignalHangs = false;
    bool permission = true;
    int permissionQuestions = 0;
    std::unique_ptr<GazeboCallController> controller;

    explicit CallFixture(GazeboCallTimings timings = shortTimings(),
                         std::shared_ptr<GazeboCallForegroundService> service = nullptr,
                         AudioDeviceManager *devices = nullptr) {
        GazeboCallDependencies deps;
        deps.fetchTicket = [this](QString id) -> QCoro::Task<GazeboTicket> {
            ticketRequests.append(id);
            if (!tickets.empty()) {
                auto next = std::move(tickets.front());
                tickets.pop_front();
                return next(id);
            }
            return ticketFor(id, clock.now() + 1h);
        };
        deps.leaveSignal = [this](QString id) -> QCoro::Task<void> {
            leaveSignals.append(id);
            return leaveSignalHangs ? rooms->gates().hang() : delayFor(0ms);
        };
        deps.onLocalParticipantLeft = [this](const QString &id) { localLeft.append(id); };
        deps.requestMicrophonePermission = [this]() -> QCoro::Task<bool> {
            ++permissionQuestions;
            return answer(permission);
        };
        deps.roomFactory = rooms;
        deps.foregroundService = std::move(service);
        deps.audioDeviceManager = devices;
        deps.diagnostic = [this](const QString &line) { diagnostics.append(line); };
        deps.clock = clock.clock();
        deps.timings = timings;
        controller = std::make_unique<GazeboCallController>(std::move(deps));
    }

    ~CallFixture() {
        // The leave that dispose starts uses this fixture's hooks: let it end.
        if (controller) {
            controller->dispose();
            runUntil([this] { return controller->phase() == GazeboCallPhase::idle; }, 2s);
        }
        controller.reset();
        rooms->gates().releaseAll();
    }

    static GazeboCallTimings shortTimings() {
        GazeboCallTimings t;
        t.ticketTimeout = 200ms;
        t.connectTimeout = 200ms;
        t.prewarmTimeout = 100ms;
        t.callServiceTimeout = 100ms;
        t.teardownTimeout = 100ms;
        t.reconnectTimeout = 300ms;
        t.controlTimeout = 100ms;
        t.screenSharePendingTimeout = 150ms;
        t.rejoinRetryDelay = 20ms;
        return t;
    }

    static QCoro::Task<bool> answer(bool value) { co_return value; }

    static QCoro::Task<GazeboTicket> ticketFor(QString id, Instant expiresAt) {
        co_return GazeboTicket{QStringLiteral("wss://media.example/rtc?room=secret"),
                               QStringLiteral("ticket-token"), expiresAt, callGazebo(id)};
    }

    GazeboCallController &call() { return *controller; }
    GazeboCallPhase phase() const { return controller->phase(); }

    void joinAndConnect(const QString &id = QString::fromLatin1(gazeboId), bool mic = false) {
        awaitTask(controller->join(callGazebo(id), mic));
    }
};

} // namespace velmorix::test
