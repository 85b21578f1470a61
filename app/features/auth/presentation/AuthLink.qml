import QtQuick
import Velmorix.Theme

// A centred text link; dimmed and inert while disabled.
Text {
    id: link
    property bool emphasised: false
    property bool active: true
    signal tapped()

    horizontalAlignment: Text.AlignHCenter
    font.pixelSize: 13
    font.weight: emphasised ? Font.Medium : Font.Normal
    font.underline: !emphasised
    lineHeight: emphasised ? 1.4 : 1.0
    color: Theme.colors.textSecondary
    opacity: active ? 1 : 0.5
    Accessible.role: Accessible.Link
    Accessible.name: text
    Accessible.onPressAction: if (link.active) link.tapped()

    HoverHandler { cursorShape: link.active ? Qt.PointingHandCursor : Qt.ArrowCursor }
    TapHandler { enabled: link.active; onTapped: link.tapped() }
}
