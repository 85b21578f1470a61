import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// Public or private group; any other access type takes no space.
Item {
    id: mark
    property string accessType
    readonly property int codePoint: accessType === "public" ? 0xE0E8
                                   : accessType === "private" ? 0xE10B : 0
    readonly property string tooltip: accessType === "public" ? "Публичная группа"
                                    : accessType === "private" ? "Закрытая группа" : ""
    implicitWidth: codePoint > 0 ? 12 : 0
    implicitHeight: codePoint > 0 ? 12 : 0
    width: implicitWidth
    height: implicitHeight

    LucideIcon {
        visible: mark.codePoint > 0
        codePoint: mark.codePoint
        size: 12
        color: Theme.colors.textMuted
    }
    HoverHandler { id: hover; enabled: mark.codePoint > 0 }
    AppTooltip {
        text: mark.tooltip
        shown: hover.hovered
    }
}
