/*
 * Asks the X server for the idle time on a single worker thread, opening the connection at the
 * first query and reusing it for later ones.
 */
#include "x11_idle_probe.h"

#include <QtConcurrent/QtConcurrentRun>

// Xlib's macros (Bool, None, Status) clash with Qt: included last.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace velmorix {

X11IdleProbe::X11IdleProbe() {
    m_pool.setMaxThreadCount(1);
}

X11IdleProbe::~X11IdleProbe() {
    // Queued queries use this object and its display, so they must finish before the connection
    // closes.
    m_pool.waitForDone();
    if (m_display)
        XCloseDisplay(static_cast<Display *>(m_display));
}

QFuture<std::optional<qint64>> X11IdleProbe::query() {
    return QtConcurrent::run(&m_pool, [this] { return queryOnWorker(); });
}

std::optional<qint64> X11IdleProbe::queryOnWorker() {
    // A failed open or a missing extension is final: later queries return none without another
    // try.
    if (!m_display && !m_gaveUp) {
        Display *display = XOpenDisplay(nullptr);
        int event = 0;
        int error = 0;
        if (display && !XScreenSaverQueryExtension(display, &event, &error)) {
            XCloseDisplay(display);
            display = nullptr;
        }
        m_display = display;
        m_gaveUp = display == nullptr;
    }
    auto *display = static_cast<Display *>(m_display);
    if (!display)
        return std::nullopt;
    XScreenSaverInfo *info = XScreenSaverAllocInfo();
    if (!info)
        return std::nullopt;
    std::optional<qint64> idle;
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
        idle = qint64(info->idle);
    XFree(info);
    return idle;
}

} // namespace velmorix
