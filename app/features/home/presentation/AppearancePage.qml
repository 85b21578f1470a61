import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The colour scheme: dark, light or following the desktop. The choice
// applies at once and is kept by the theme controller.
Rectangle {
    id: page
    // The back button closes the page; none inside the detail pane.
    property bool hasBack: true

    signal close()

    readonly property var controller: Theme.controller

    objectName: "appearance-page"
    color: Theme.colors.background

    AppNavBar {
        id: bar
        width: parent.width
        title: "Оформление"
        leadingIsIcon: true
        leading: page.hasBack ? backButton : null
    }
    Component {
        id: backButton
        CircleButton {
            objectName: "appearance-back"
            tooltip: "Назад"
            iconCodePoint: 0xE048
            onPressedAction: page.close()
        }
    }
    Flickable {
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: choices.implicitHeight + 32
        clip: true
        Column {
            id: choices
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 8
            Repeater {
                // Modes in ThemeController.Mode order: System 0, Light 1, Dark 2.
                model: [
                    { mode: 2, key: "dark", label: "Тёмная", icon: 0xE11E },
                    { mode: 1, key: "light", label: "Светлая", icon: 0xE178 },
                    { mode: 0, key: "system", label: "Системная", icon: 0xE11D }
                ]
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    readonly property bool selected: page.controller !== null
                                                     && page.controller.mode === modelData.mode
                    objectName: "theme-mode-" + modelData.key
                    width: choices.width
                    height: 52
                    radius: 12
                    color: selected ? Theme.colors.selectedSurface
                         : hover.hovered ? Theme.tokens.listHover : Theme.colors.surfaceRaised
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.label
                    Accessible.checked: selected
                    LucideIcon {
                        id: modeIcon
                        anchors.left: parent.left
                        anchors.leftMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: row.modelData.icon
                        size: 20
                        color: Theme.colors.textSecondary
                    }
                    Text {
                        anchors.left: modeIcon.right
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.modelData.label
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: Theme.colors.textPrimary
                    }
                    LucideIcon {
                        objectName: "theme-mode-mark"
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: row.selected ? 0xE226 : 0xE076
                        size: 20
                        color: row.selected ? Theme.colors.accent : Theme.colors.textMuted
                    }
                    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                    TapHandler {
                        onTapped: {
                            if (page.controller)
                                page.controller.selectMode(row.modelData.mode);
                        }
                    }
                }
            }
        }
    }
}
