#pragma once

#include <QString>

namespace velmorix::channels {

// The host answers these four.
inline QString permissions() {
    return QStringLiteral("dev.wqz.velmorix/permissions");
}
inline QString window() {
    return QStringLiteral("dev.wqz.velmorix/window");
}
inline QString audioTest() {
    return QStringLiteral("dev.wqz.velmorix/audio-test");
}
inline QString systemIdle() {
    return QStringLiteral("dev.wqz.velmorix/system-idle");
}

// No handler on Linux: every call ends in MissingPluginException.
inline QString gazeboCallService() {
    return QStringLiteral("dev.wqz.velmorix/gazebo_call_service");
}
inline QString gazeboPip() {
    return QStringLiteral("dev.wqz.velmorix/gazebo_pip");
}
inline QString updater() {
    return QStringLiteral("dev.wqz.velmorix/updater");
}

} // namespace velmorix::channels
