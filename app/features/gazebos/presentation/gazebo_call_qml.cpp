/*
 * Gives QML static access to the call rules and texts, which are computed elsewhere. The grid
 * result is flattened into a map of numbers and lists that JavaScript can index directly.
 */
#include "gazebo_call_qml.h"

#include "gazebo_call_rules.h"
#include "gazebo_presentation_strings.h"

#include <QVariantList>

using namespace Qt::StringLiterals;

namespace velmorix {

QVariantMap GazeboCallRulesQml::grid(double width, double height, int count) {
    const auto layout = GazeboParticipantGrid::layout(width, height, count);
    // The two lists run in parallel: xs[i] and ys[i] are the top-left corner of tile i. For a
    // count of zero or less both are empty and the sizes are -1, the value of a default QSizeF.
    QVariantList xs;
    QVariantList ys;
    for (const QPointF &at : layout.positions) {
        xs.append(at.x());
        ys.append(at.y());
    }
    return {{u"tileWidth"_s, layout.tile.width()},
            {u"tileHeight"_s, layout.tile.height()},
            {u"contentHeight"_s, layout.content.height()},
            {u"xs"_s, xs},
            {u"ys"_s, ys}};
}

double GazeboCallRulesQml::levelShown(double level) {
    return GazeboLevelMeter::shown(level);
}

bool GazeboCallRulesQml::levelDanger(double level) {
    return GazeboLevelMeter::danger(level);
}

QString GazeboTexts::get(const QString &key) {
    return GazeboPresentationStrings::forLocale().get(key);
}

QString GazeboTexts::microphonePermissionMessage() {
    return GazeboPresentationStrings::forLocale().microphonePermissionMessage(
        GazeboPresentationPlatform::current());
}

} // namespace velmorix
