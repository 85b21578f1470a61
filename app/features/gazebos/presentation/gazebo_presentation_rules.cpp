/*
 * Filters the rooms for the list and turns names and times into short display text, without
 * keeping state between calls.
 */
#include "gazebo_presentation_rules.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

bool isListedGazebo(const Gazebo &gazebo) {
    return gazebo.kind() == GazeboKind::persistent && !gazebo.chatId() &&
           gazebo.accessType() == GazeboAccessType::publicAccess && !gazebo.videoEnabled();
}

std::vector<Gazebo> listedGazebos(const std::vector<Gazebo> &gazebos) {
    std::vector<Gazebo> out;
    std::copy_if(gazebos.begin(), gazebos.end(), std::back_inserter(out), isListedGazebo);
    return out;
}

QString presenceInitials(const QString &displayName) {
    static const QRegularExpression blanks(u"\\s+"_s);
    const QStringList parts = displayName.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return u"?"_s;
    QString out;
    // "Anna Maria Lee" gives "AM": the loop stops after two words, or after one if there is no
    // second.
    for (qsizetype i = 0; i < std::min<qsizetype>(2, parts.size()); ++i) {
        const QString &part = parts[i];
        // A whole code point, not half of a surrogate pair.
        const qsizetype length = part.size() > 1 && part[0].isHighSurrogate() ? 2 : 1;
        // Upper-casing can lengthen the text, since "ß" becomes "SS", so the result may exceed two
        // characters.
        out += part.left(length).toUpper();
    }
    return out;
}

QString recordingDurationText(Instant startedAt, Instant now) {
    using namespace std::chrono;
    const auto elapsed = std::max(Micros{0}, now - startedAt);
    // The cast drops fractions, so 7.9 s shows as 00:07.
    const auto totalSeconds = duration_cast<seconds>(elapsed).count();
    // For 3725 s: hours is 1, minutes is 62 - 60 = 2 and seconds is 3725 - 62 * 60 = 5, shown as
    // 1:02:05.
    const auto hours = totalSeconds / 3600;
    const auto minutes = totalSeconds / 60 - hours * 60;
    const auto secondsPart = totalSeconds - totalSeconds / 60 * 60;
    const auto two = [](long long value) { return u"%1"_s.arg(value, 2, 10, QChar(u'0')); };
    if (hours == 0)
        return two(minutes) + u':' + two(secondsPart);
    return QString::number(hours) + u':' + two(minutes) + u':' + two(secondsPart);
}

} // namespace velmorix
