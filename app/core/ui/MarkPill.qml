import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The pill shared by the guest and external-group marks.
Rectangle {
    id: pill
    property string label
    property int iconCodePoint: 0
    // The font size 11 after text scaling.
    property real scaledSize: 11
    readonly property bool hasIcon: iconCodePoint > 0
    readonly property bool hasLabel: label.length > 0
    readonly property real leftInset: hasIcon ? 6 : 7
    readonly property real rightInset: hasLabel ? 7 : 6
    readonly property real naturalWidth: leftInset + rightInset + (hasIcon ? icon.width : 0)
                                         + (hasIcon && hasLabel ? 4 : 0)
                                         + (hasLabel ? text.implicitWidth : 0)

    implicitHeight: MediaSize.markPillHeightFor(scaledSize)
    implicitWidth: naturalWidth
    height: implicitHeight
    radius: 999
    color: Theme.withOpacity(Theme.colors.textSecondary, 0.14)

    LucideIcon {
        id: icon
        objectName: "mark-icon"
        visible: pill.hasIcon
        x: pill.leftInset
        width: visible ? pill.scaledSize * 12 / 11 : 0
        height: pill.height
        size: pill.scaledSize * 12 / 11
        codePoint: pill.iconCodePoint
        color: Theme.colors.textSecondary
    }
    Text {
        id: text
        objectName: "mark-label"
        visible: pill.hasLabel
        x: pill.leftInset + (pill.hasIcon ? icon.width + 4 : 0)
        width: Math.max(0, pill.width - x - pill.rightInset)
        // Placed on the alphabetic baseline the metrics fix.
        y: MediaSize.markBaselineFor(pill.scaledSize) - baselineOffset
        text: pill.label
        textFormat: Text.PlainText
        font.pixelSize: pill.scaledSize
        font.weight: 600
        lineHeight: 1.2
        color: Theme.colors.textSecondary
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
