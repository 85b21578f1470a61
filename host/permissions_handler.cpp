/*
 * Answers the permission calls of the app and opens settings tools of the desktop. The handler
 * owns its environment and reaches the system only through the functions in it;
 * openDesktopSettings() likewise takes lookup and launch from its caller and tries a fixed list of
 * candidates for the requested pane.
 */
#include "permissions_handler.h"

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

struct SettingsTool {
    QString program;
    QStringList arguments;
};

// The order is the order of trial, each program paired with the arguments that select its page.
std::vector<SettingsTool> toolsFor(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::Sound:
        return {{u"gnome-control-center"_s, {u"sound"_s}},
                {u"systemsettings"_s, {u"kcm_pulseaudio"_s}},
                {u"pavucontrol"_s, {}}};
    case SettingsPane::Privacy:
        return {{u"gnome-control-center"_s, {u"privacy"_s}}};
    }
    return {};
}

} // namespace

bool openDesktopSettings(SettingsPane pane, const std::function<QString(const QString &)> &find,
                         const std::function<bool(const QString &, const QStringList &)> &start) {
    for (const auto &tool : toolsFor(pane)) {
        const QString path = find(tool.program);
        // A tool that is found but does not start does not end the search; the next one gets its
        // turn.
        if (!path.isEmpty() && start(path, tool.arguments))
            return true;
    }
    return false;
}

MethodCallHandler makePermissionsHandler(PermissionsEnvironment environment) {
    return [env = std::move(environment)](const MethodCall &call, const MethodReply &reply) {
        const QString &m = call.method;
        if (m == u"checkMicrophone" || m == u"requestMicrophone" || m == u"checkScreenCapture" ||
            m == u"requestScreenCapture") {
            reply.success(true);
        } else if (m == u"openMicrophoneSettings" || m == u"openScreenCaptureSettings") {
            const auto pane =
                m == u"openMicrophoneSettings" ? SettingsPane::Sound : SettingsPane::Privacy;
            // Telling the caller that nothing opened beats a silent null.
            if (env.openSettings(pane))
                reply.success();
            else
                reply.error(u"SETTINGS_UNAVAILABLE"_s,
                            u"No settings tool of this desktop could be opened"_s);
        } else if (m == u"relaunch") {
            // A value here is the failure text. Returning early skips quit(), so this process
            // stays when no successor was started.
            if (const auto failure = env.relaunch()) {
                reply.error(u"RELAUNCH_FAILED"_s, *failure);
                return;
            }
            // The answer goes first, since after quit() there may be no process left to send it.
            reply.success();
            env.quit();
        } else {
            reply.notImplemented();
        }
    };
}

} // namespace velmorix
