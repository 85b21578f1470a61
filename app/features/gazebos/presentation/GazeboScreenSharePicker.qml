import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// What to share: a whole screen or one window, as tiles with live
// thumbnails. `chosen(flow, id)` answers once, with "" when closed without
// a choice.
Popup {
    id: picker
    property var capturer: null
    property int flow: 0
    property string result: ""
    property GazeboScreenSharePickerState pickerState: null

    signal chosen(int flow, string sourceId)

    objectName: "gazebo-screen-share-picker"
    parent: T.Overlay.overlay
    modal: true
    anchors.centerIn: parent
    width: Math.min(760, parent ? parent.width - 32 : 760)
    height: Math.min(620, parent ? parent.height - 32 : 620)
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.72) }
    background: Rectangle {
        radius: 20
        color: Theme.colors.surfaceDialog
        border.color: Theme.colors.borderStrong
        InputShield {}
    }

    function ask(flow) {
        picker.flow = flow;
        picker.result = "";
        picker.pickerState = stateComponent.createObject(picker, { capturer: picker.capturer });
        picker.pickerState.start();
        open();
    }
    function finish(sourceId) {
        picker.result = sourceId;
        close();
    }
    onClosed: {
        if (pickerState) {
            pickerState.dispose();
            pickerState.destroy();
            pickerState = null;
        }
        chosen(flow, result);
    }

    Component {
        id: stateComponent
        GazeboScreenSharePickerState {}
    }

    contentItem: ColumnLayout {
        spacing: 16
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            LucideIcon {
                codePoint: 0xE14F
                size: 22
                color: Theme.colors.accent
            }
            Text {
                Layout.fillWidth: true
                text: "Что показать?"
                color: Theme.colors.textPrimary
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
            CircleButton {
                tooltip: "Закрыть"
                iconCodePoint: 0xE1B2
                onPressedAction: picker.finish("")
            }
        }
        SegmentedControl {
            objectName: "gazebo-screen-share-kind"
            segments: ["Весь экран", "Окно"]
            keys: ["gazebo-screen-share-kind-screen", "gazebo-screen-share-kind-window"]
            currentIndex: picker.pickerState ? picker.pickerState.kind : 0
            onSelected: index => picker.pickerState.changeKind(index)
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property var st: picker.pickerState
            ProgressRing {
                anchors.centerIn: parent
                visible: parent.st !== null && parent.st.loading
            }
            GazeboNoticeButton {
                objectName: "gazebo-screen-share-retry"
                anchors.centerIn: parent
                visible: parent.st !== null && !parent.st.loading && parent.st.failed
                label: "Повторить"
                onAction: picker.pickerState.retry()
            }
            Text {
                anchors.centerIn: parent
                visible: parent.st !== null && !parent.st.loading && !parent.st.failed
                         && parent.st.sources.length === 0
                text: "Нет доступных источников"
                color: Theme.colors.textSecondary
                font.pixelSize: 14
            }
            ColumnLayout {
                anchors.fill: parent
                visible: parent.st !== null && !parent.st.loading && !parent.st.failed
                         && parent.st.sources.length > 0
                spacing: 8
                Text {
                    objectName: "gazebo-screen-share-source-count"
                    text: picker.pickerState ? picker.pickerState.countText : ""
                    color: Theme.colors.textSecondary
                    font.pixelSize: 13
                }
                GridView {
                    id: sourceGrid
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    readonly property int columns: Math.max(1, Math.ceil((width + 12) / (260 + 12)))
                    cellWidth: width / columns
                    cellHeight: 192
                    model: picker.pickerState ? picker.pickerState.sources : []
                    delegate: Item {
                        id: cell
                        required property var modelData
                        readonly property bool selected:
                            picker.pickerState && picker.pickerState.selectedId === modelData.id
                        width: sourceGrid.cellWidth
                        height: sourceGrid.cellHeight
                        Rectangle {
                            objectName: cell.modelData.id
                            anchors.fill: parent
                            anchors.rightMargin: 12
                            anchors.bottomMargin: 12
                            radius: 14
                            color: cell.selected ? Theme.colors.accentSoft : Theme.colors.surfaceDialog
                            border.width: cell.selected ? 2 : 1
                            border.color: cell.selected ? Theme.colors.accent : Theme.colors.border
                            Behavior on color { ColorAnimation { duration: 200 } }
                            Rectangle {
                                x: 2
                                y: 2
                                width: parent.width - 4
                                height: parent.height - 40
                                radius: 12
                                color: Theme.colors.surfaceSunken
                                GazeboCaptureThumbnail {
                                    id: thumb
                                    anchors.fill: parent
                                    anchors.margins: 6
                                    bytes: cell.modelData.thumbnail
                                }
                                LucideIcon {
                                    anchors.centerIn: parent
                                    visible: !thumb.hasPicture
                                    codePoint: 0xE11D
                                    size: 44
                                    color: Theme.colors.textMuted
                                }
                            }
                            Text {
                                x: 12
                                width: parent.width - 24
                                anchors.bottom: parent.bottom
                                anchors.bottomMargin: 12
                                text: cell.modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.colors.textPrimary
                                font.pixelSize: 13
                            }
                            TapHandler { onTapped: picker.pickerState.select(cell.modelData.id) }
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 12
            GazeboNoticeButton {
                label: "Отмена"
                onAction: picker.finish("")
            }
            GazeboNoticeButton {
                objectName: "gazebo-screen-share-confirm"
                filled: true
                label: "Начать показ"
                hasAction: picker.pickerState !== null && picker.pickerState.selectedId !== ""
                onAction: picker.finish(picker.pickerState.selectedId)
            }
        }
    }
}
