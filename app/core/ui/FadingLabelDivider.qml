import QtQuick
import QtQuick.Layouts
import Velmorix.Theme

// Two fading lines with a label between them. The lines follow the item's
// `antialiasing` and sit on a whole pixel of the row, so that a smooth line
// stays as crisp as a plain one.
RowLayout {
    id: divider
    property string label
    spacing: 8

    component Line: Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        FadingDivider {
            objectName: "fading-label-divider-line"
            width: parent.width
            y: Math.round((parent.height - 1) / 2)
            antialiasing: divider.antialiasing
        }
    }

    Line {}
    Text {
        text: divider.label
        font.pixelSize: 11
        lineHeight: 1.35
        color: Theme.colors.textSecondary
    }
    Line {}
}
