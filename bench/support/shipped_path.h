#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

namespace velmorix::bench {

// The platform and renderer the app takes on this machine: the window
// system's platform plugin (xcb under X11 or Xvfb) with Qt's default scene
// graph (OpenGL; Mesa's llvmpipe without a GPU) and its threaded render loop,
// plus the settings the app's own entry point makes before its window exists.
// BENCH_RENDERER=software runs the offscreen platform with Qt's software scene
// graph instead, for comparison only: the app never takes that path here.
// Call before the application object exists. Answers false, with a message,
// when the shipped path needs a display and none is given.
inline bool useShippedPath() {
    if (qgetenv("BENCH_RENDERER") == "software") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
            qputenv("QSG_RENDER_LOOP", "threaded");
        return true;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "no display: set DISPLAY (scripts/bench starts an Xvfb), or "
                             "BENCH_RENDERER=software for the offscreen software variant\n");
        return false;
    }
    // As the app's entry point sets them.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") &&
        !qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", "512");
        qputenv("QSG_ATLAS_HEIGHT", "512");
    }
    if (!qEnvironmentVariableIsSet("GALLIVM_PERF"))
        qputenv("GALLIVM_PERF", "nopt");
    return true;
}

} // namespace velmorix::bench
