import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// An invitation into a gazebo as a chat message shows it. The renderer
// picks the texts and the button; `action()` is the button's press.
Item {
    id: card
    property string gazeboTitle
    property string inviterName
    property bool isOwn: false
    property string statusText
    property string errorText
    property bool showAction: false
    property bool busy: false
    property string actionKey: "gazebo-invitation-action"
    property string actionLabel
    property string busyLabel

    signal action()

    readonly property bool hasError: errorText.length > 0
    readonly property string secondLine: hasError ? errorText
        : statusText.length > 0 ? statusText
        : isOwn ? "Вы отправили приглашение"
        : inviterName + " приглашает вас присоединиться"

    objectName: "gazebo-invitation-card"
    implicitWidth: Math.max(240, Math.min(360, column.implicitWidth + 28))
    implicitHeight: column.implicitHeight + 28

    ShadowBox {
        anchors.fill: parent
        radius: 16
        shadows: [{ color: Theme.dark ? "#40000000" : "#14000000", x: 0, y: 4, blur: 14,
                    spread: 0 }]
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.colors.surfaceRaised
        border.width: 1
        border.color: Theme.colors.border
    }

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: card.width - 28
        spacing: 9
        RowLayout {
            Layout.fillWidth: true
            spacing: 9
            LucideIcon {
                Layout.alignment: Qt.AlignTop
                codePoint: 0xE55A
                size: 20
                color: Theme.colors.accent
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.rightMargin: card.showAction ? 0 : 56
                spacing: 1
                Text {
                    objectName: "gazebo-invitation-title"
                    Layout.fillWidth: true
                    text: card.gazeboTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 14
                    font.weight: 600
                    color: Theme.colors.textPrimary
                }
                Text {
                    objectName: "gazebo-invitation-line"
                    Layout.fillWidth: true
                    text: card.secondLine
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    font.pixelSize: 13
                    color: card.hasError ? Theme.colors.danger : Theme.colors.textSecondary
                }
            }
        }
        FlatButton {
            objectName: card.actionKey
            visible: card.showAction
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            implicitHeight: 40
            label: card.busy ? card.busyLabel : card.actionLabel
            hasOnPressed: !card.busy
            leadingMark: card.busy ? busyMark : idleMark
            onPressedAction: card.action()
        }
    }
    Component {
        id: idleMark
        LucideIcon { codePoint: 0xE55A; size: 17; color: Theme.tokens.controlOnPrimary }
    }
    Component {
        id: busyMark
        ProgressRing { width: 16; height: 16; strokeWidth: 2 }
    }
}
