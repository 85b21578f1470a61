#pragma once

#include <QCoroTask>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace velmorix {

// What the desktop's chooser may offer; the values are the portal's own.
enum ScreenCastKind : quint32 {
    screenCastMonitor = 1,
    screenCastWindow = 2,
};

// A screen cast the desktop granted: a PipeWire connection and the node of
// its stream. The connection stays open while the object lives; letting go
// of it ends the cast.
class ScreenCastStream {
public:
    virtual ~ScreenCastStream() = default;
    [[nodiscard]] virtual int pipeWireFd() const = 0;
    [[nodiscard]] virtual quint32 nodeId() const = 0;

    // `handler` runs once when the desktop ends the cast on its own (its own
    // "stop sharing" control, a screen that went away); letting go of the
    // stream never runs it. It may run from inside the stream's own signal
    // handling: post what it does instead of letting go of the stream there.
    void whenEndedByDesktop(std::function<void()> handler) {
        if (m_endedByDesktop) {
            if (handler)
                handler();
            return;
        }
        m_onEndedByDesktop = std::move(handler);
    }

protected:
    void endedByDesktop() {
        if (std::exchange(m_endedByDesktop, true))
            return;
        if (auto handler = std::exchange(m_onEndedByDesktop, {}))
            handler();
    }

private:
    std::function<void()> m_onEndedByDesktop;
    bool m_endedByDesktop = false;
};

// The user closed the desktop's chooser without choosing.
class ScreenCastCancelled : public std::runtime_error {
public:
    ScreenCastCancelled()
        : std::runtime_error("the screen cast was cancelled") {}
};

// The desktop could not give a screen cast.
class ScreenCastError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where screen casts come from when the desktop chooses the source itself
// (Wayland). `kinds` is a mask of ScreenCastKind.
class ScreenCastSource {
public:
    virtual ~ScreenCastSource() = default;
    // Raises ScreenCastCancelled or ScreenCastError.
    virtual QCoro::Task<std::shared_ptr<ScreenCastStream>> start(quint32 kinds) = 0;
};

} // namespace velmorix
