import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// What an account without a usable workspace sees: restore a workspace
// pending deletion, create a new one, or sign out.
Rectangle {
    id: screen
    objectName: "workspace-onboarding-screen"
    // Entries: id, name, remaining.
    property var recoverable: []
    property string restoringId: ""
    signal createRequested()
    signal signOutRequested()
    signal restoreRequested(string workspaceId)

    color: Theme.colors.background

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, content.implicitHeight + 96)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: content
            width: Math.min(420, scroller.width - 32)
            x: (scroller.width - width) / 2
            y: Math.max(64, (scroller.contentHeight - implicitHeight) / 2)
            spacing: 0

            LucideIcon {
                Layout.alignment: Qt.AlignHCenter
                codePoint: 0xE290
                size: 48
                color: Theme.colors.textSecondary
            }
            Text {
                objectName: "onboarding-title"
                Layout.topMargin: 16
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Нет рабочего пространства"
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: Theme.colors.textPrimary
            }
            Text {
                objectName: "onboarding-hint"
                Layout.topMargin: 8
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: screen.recoverable.length === 0 ? "Попросите администратора прислать приглашение"
                                                      : "Удалённое пространство ещё можно вернуть"
                font.pixelSize: 14
                color: Theme.colors.textMuted
            }

            RepeaterColumnLayout {
                visible: screen.recoverable.length > 0
                Layout.topMargin: 24
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: screen.recoverable
                    delegate: FlatSurface {
                        id: card
                        required property var modelData
                        readonly property bool restoring: screen.restoringId === modelData.id
                        objectName: "onboarding-restore-" + modelData.id
                        Layout.fillWidth: true
                        implicitHeight: 64
                        padding: 12
                        RowLayout {
                            anchors.fill: parent
                            spacing: 12
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    Layout.fillWidth: true
                                    text: card.modelData.name
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.pixelSize: 15
                                    font.weight: Font.DemiBold
                                    color: Theme.colors.textPrimary
                                }
                                Text {
                                    objectName: "onboarding-remaining-" + card.modelData.id
                                    text: card.modelData.remaining
                                    font.pixelSize: 12
                                    color: Theme.colors.danger
                                }
                            }
                            ProgressRing {
                                visible: card.restoring
                                implicitWidth: 18
                                implicitHeight: 18
                            }
                            AuthTextButton {
                                objectName: "onboarding-restore-button-" + card.modelData.id
                                visible: !card.restoring
                                text: "Восстановить"
                                onClicked: screen.restoreRequested(card.modelData.id)
                            }
                        }
                    }
                }
            }

            FadingLabelDivider {
                Layout.topMargin: 24
                Layout.fillWidth: true
                label: "или"
            }
            FlatButton {
                objectName: "onboarding-create-workspace"
                Layout.topMargin: 24
                label: "Создать пространство"
                onPressedAction: screen.createRequested()
            }
        }
    }

    CircleButton {
        id: menuButton
        objectName: "onboarding-account-menu"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
        size: 40
        tooltip: "Меню аккаунта"
        iconCodePoint: 0xE461
        onPressedAction: accountMenu.popup(menuButton.width - accountMenu.width, menuButton.height)
    }

    Menu {
        id: accountMenu
        parent: menuButton
        width: 180
        background: Rectangle {
            radius: 12
            color: Theme.colors.surfaceRaised
            border.color: Theme.colors.border
        }
        MenuItem {
            objectName: "onboarding-sign-out"
            height: 48
            contentItem: Row {
                spacing: 8
                LucideIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: 0xE10E
                    size: 18
                    color: Theme.colors.danger
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Выйти"
                    font.pixelSize: 14
                    color: Theme.colors.danger
                }
            }
            background: Item {}
            onTriggered: screen.signOutRequested()
        }
    }

    component AuthTextButton: Text {
        id: textButton
        signal clicked()
        font.pixelSize: 14
        font.weight: Font.Medium
        color: Theme.colors.textPrimary
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: textButton.clicked()
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: textButton.clicked() }
    }
}
