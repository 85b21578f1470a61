import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The icon tile at the top of an invitation card: accent colours, or muted.
Rectangle {
    id: badge
    property int codePoint: 0xE1A2
    property bool muted: false

    implicitWidth: 56
    implicitHeight: 56
    radius: 12
    color: muted ? Theme.colors.surfaceMenu : Theme.colors.accentSoft
    LucideIcon {
        anchors.centerIn: parent
        codePoint: badge.codePoint
        size: 26
        color: badge.muted ? Theme.colors.textMuted : Theme.colors.accent
    }
}
