#pragma once

#include <QFuture>
#include <QThreadPool>

#include <optional>

namespace velmorix {

// Milliseconds since the last X11 input, from the screen-saver extension. Each
// query runs on the probe's one worker thread, over a display connection of
// its own, so the UI thread never waits for the X server.
class X11IdleProbe final {
public:
    X11IdleProbe();
    ~X11IdleProbe();
    X11IdleProbe(const X11IdleProbe &) = delete;
    X11IdleProbe &operator=(const X11IdleProbe &) = delete;

    [[nodiscard]] QFuture<std::optional<qint64>> query();

private:
    std::optional<qint64> queryOnWorker();

    QThreadPool m_pool;
    void *m_display = nullptr; // Display*, touched only by the worker
    bool m_gaveUp = false;
};

} // namespace velmorix
