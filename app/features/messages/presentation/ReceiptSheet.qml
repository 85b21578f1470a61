import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// "Кто прочитал": who received and who read one own message, as totals or
// by person, reloaded while the chat's receipts move.
Item {
    id: sheet
    property TimelineStore timeline: null
    property var directory: null
    property string messageId
    property int reloadDelayMs: 700
    readonly property alias state: sheetState
    // Set by the pane modal that shows the sheet.
    property var paneModal: null
    property real maxHeight: 560

    objectName: "receipt-sheet"
    implicitWidth: 420
    implicitHeight: Math.min(column.implicitHeight + 12 + 20, maxHeight)

    ReceiptSheetState {
        id: sheetState
        timeline: sheet.timeline
        directory: sheet.directory
        messageId: sheet.messageId
        reloadDelayMs: sheet.reloadDelayMs
    }
    Component.onDestruction: sheetState.dispose()

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surfaceDialog
        border.width: 1
        border.color: Theme.colors.border
        radius: 20
        Rectangle {
            // Only the top corners are rounded.
            anchors.bottom: parent.bottom
            width: parent.width
            height: 20
            color: parent.color
        }
    }

    Flickable {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 12
        anchors.bottomMargin: 20
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        RepeaterColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 14
                implicitWidth: 36
                implicitHeight: 4
                radius: 2
                color: Theme.colors.borderStrong
            }
            Text {
                Layout.fillWidth: true
                Layout.bottomMargin: 12
                text: "Кто прочитал"
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.colors.textPrimary
            }

            ProgressRing {
                objectName: "receipt-sheet-loading"
                visible: !sheetState.hasSummary && sheetState.loading
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 20
                Layout.bottomMargin: 20
                implicitWidth: 20
                implicitHeight: 20
                width: 20
                height: 20
                strokeWidth: 2
                color: Theme.colors.textMuted
            }
            Text {
                objectName: "receipt-sheet-failure"
                visible: !sheetState.hasSummary && !sheetState.loading
                Layout.fillWidth: true
                text: sheetState.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Theme.colors.danger
            }

            RepeaterColumnLayout {
                objectName: "receipt-sheet-totals"
                visible: sheetState.hasSummary && sheetState.aggregate
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: [
                        { label: "Доставлено", value: sheetState.deliveredValue, bright: false },
                        { label: "Прочитано", value: sheetState.readValue, bright: true }
                    ]
                    RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 10
                        LucideIcon {
                            codePoint: 0xE38E
                            size: 15
                            color: parent.modelData.bright ? Theme.colors.accentText : Theme.colors.textMuted
                        }
                        Text {
                            text: parent.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: Theme.colors.textPrimary
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            text: parent.modelData.value
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: parent.modelData.bright ? Theme.colors.accentText : Theme.colors.textMuted
                        }
                    }
                }
            }

            Repeater {
                model: sheetState.hasSummary && !sheetState.aggregate ? sheetState.sections : []
                RepeaterColumnLayout {
                    id: section
                    required property var modelData
                    required property int index
                    objectName: "receipt-section-" + index
                    Layout.fillWidth: true
                    Layout.topMargin: 14
                    spacing: 0
                    Text {
                        Layout.fillWidth: true
                        Layout.bottomMargin: 6
                        text: section.modelData.title
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        lineHeight: 1.35
                        color: Theme.colors.textMuted
                    }
                    Repeater {
                        model: section.modelData.people
                        RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            Layout.topMargin: 4
                            Layout.bottomMargin: 4
                            spacing: 8
                            Text {
                                Layout.fillWidth: true
                                text: parent.modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 13
                                color: Theme.colors.textPrimary
                            }
                            Text {
                                text: parent.modelData.status
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                color: parent.modelData.read ? Theme.colors.accentText : Theme.colors.textMuted
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "receipt-sheet-reload-failure"
                visible: sheetState.hasSummary && sheetState.errorText !== ""
                Layout.fillWidth: true
                Layout.topMargin: 10
                text: sheetState.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: Theme.colors.danger
            }
        }
    }
}
