import QtQuick
import QtQuick.Layouts
import Velmorix.Theme

RowLayout {
    id: divider
    property string label
    spacing: 8
    FadingDivider { Layout.fillWidth: true }
    Text {
        text: divider.label
        font.pixelSize: 11
        lineHeight: 1.35
        color: Theme.colors.textSecondary
    }
    FadingDivider { Layout.fillWidth: true }
}
