/*
 * Forwards QML calls to plain C++ rules. duration() reads the system clock at each call, so a
 * running display has to call it again.
 */
#include "gazebo_rules_qml.h"

#include "gazebo_editor_state.h"
#include "gazebo_presentation_rules.h"

namespace velmorix {

QString GazeboRulesQml::duration(const QDateTime &startedAt) {
    return recordingDurationText(fromEpochMillis(startedAt.toMSecsSinceEpoch()), systemNow());
}

QString GazeboRulesQml::initials(const QString &displayName) {
    return presenceInitials(displayName);
}

bool GazeboRulesQml::editorAsDialog(double windowWidth) {
    return GazeboEditorState::asDialog(windowWidth);
}

} // namespace velmorix
