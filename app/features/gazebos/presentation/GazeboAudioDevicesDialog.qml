import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// The microphones and outputs of the call, with a level meter and a test
// sound; a fresh state each time it opens.
AppModal {
    id: dialog
    property GazeboCallController controller: null
    property DesktopAudioDevicesDialogState dialogState: null

    objectName: "gazebo-audio-devices-dialog"
    heading: GazeboTexts.get("audioDevicesTitle")

    onAboutToShow: {
        dialogState = stateComponent.createObject(dialog, { controller: dialog.controller });
        dialogState.start();
    }
    onClosed: {
        if (dialogState) {
            dialogState.dispose();
            dialogState.destroy();
            dialogState = null;
        }
    }

    Component {
        id: stateComponent
        DesktopAudioDevicesDialogState {}
    }

    Item {
        id: holder
        readonly property var st: dialog.dialogState
        width: parent ? parent.width : 0
        implicitHeight: !st ? 0 : st.body === "loading" ? 220 : st.body === "failed" ? 180
                                                                          : Math.min(480, lists.implicitHeight)
        ProgressRing {
            anchors.centerIn: parent
            visible: holder.st !== null && holder.st.body === "loading"
        }
        Column {
            anchors.centerIn: parent
            visible: holder.st !== null && holder.st.body === "failed"
            spacing: 8
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: GazeboTexts.get("audioDeviceListFailed")
                color: Theme.colors.textSecondary
                font.pixelSize: 14
            }
            GazeboNoticeButton {
                objectName: "gazebo-audio-device-retry"
                anchors.horizontalCenter: parent.horizontalCenter
                label: GazeboTexts.get("microphoneRetry")
                onAction: holder.st.refresh()
            }
        }
        Flickable {
            anchors.fill: parent
            visible: holder.st !== null && holder.st.body === "lists"
            contentHeight: lists.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ColumnLayout {
                id: lists
                width: parent.width
                spacing: 0
                GazeboAudioNotice {
                    objectName: holder.st && holder.st.microphoneNotice === "permission"
                                ? "gazebo-microphone-permission-notice"
                                : "gazebo-microphone-unavailable-notice"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    visible: holder.st !== null && holder.st.microphoneNotice !== ""
                    iconCodePoint: holder.st && holder.st.microphoneNotice === "permission" ? 0xE119
                                                                                           : 0xE118
                    text: holder.st ? holder.st.microphoneNoticeText : ""
                    GazeboNoticeButton {
                        objectName: "gazebo-retry-microphone"
                        label: GazeboTexts.get("microphoneRetry")
                        hasAction: holder.st !== null && holder.st.microphoneRetryEnabled
                        onAction: holder.st.retryMicrophone()
                    }
                    GazeboNoticeButton {
                        objectName: "gazebo-open-microphone-settings"
                        visible: holder.st !== null && holder.st.microphoneNotice === "permission"
                        label: GazeboTexts.get("microphoneSettings")
                        onAction: holder.st.openMicrophoneSettings()
                    }
                }
                Rectangle {
                    objectName: "gazebo-audio-device-progress"
                    Layout.fillWidth: true
                    visible: holder.st !== null && holder.st.pendingSelection !== ""
                    height: 2
                    color: Theme.colors.accent
                }
                Text {
                    objectName: "gazebo-audio-device-error"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    visible: holder.st !== null && holder.st.error !== ""
                    text: holder.st ? holder.st.error : ""
                    wrapMode: Text.Wrap
                    color: Theme.colors.danger
                    font.pixelSize: 13
                }
                GazeboAudioDeviceSection {
                    Layout.fillWidth: true
                    iconCodePoint: 0xE118
                    title: GazeboTexts.get("inputDevices")
                    emptyText: GazeboTexts.get("noInputDevices")
                    emptyKey: "gazebo-no-input-devices"
                    devices: holder.st ? holder.st.inputs : []
                    selectedId: holder.st ? holder.st.selectedInputId : ""
                    sectionEnabled: holder.st !== null && holder.st.sectionsEnabled
                    onPicked: id => holder.st.select(id, true)
                    footer: Rectangle {
                        objectName: "gazebo-microphone-level"
                        implicitHeight: 8
                        radius: 4
                        color: Theme.colors.placeholderFill
                        Accessible.name: "Уровень микрофона " + Math.round((holder.st ? holder.st.level : 0) * 100) + "%"
                        Rectangle {
                            height: parent.height
                            radius: 4
                            width: parent.width * (holder.st ? holder.st.level : 0)
                            color: holder.st && holder.st.levelDanger ? Theme.colors.danger
                                                                        : Theme.colors.accent
                            Behavior on width { NumberAnimation { duration: 90 } }
                        }
                    }
                }
                Item { implicitHeight: 16 }
                GazeboAudioDeviceSection {
                    Layout.fillWidth: true
                    iconCodePoint: 0xE166
                    title: GazeboTexts.get("outputDevices")
                    emptyText: GazeboTexts.get("noOutputDevices")
                    emptyKey: "gazebo-no-output-devices"
                    devices: holder.st ? holder.st.outputs : []
                    selectedId: holder.st ? holder.st.selectedOutputId : ""
                    sectionEnabled: holder.st !== null && holder.st.sectionsEnabled
                    onPicked: id => holder.st.select(id, false)
                    footer: RowLayout {
                        spacing: 8
                        LucideIcon {
                            codePoint: 0xE1AB
                            size: 20
                            color: Theme.colors.textSecondary
                        }
                        Slider {
                            id: volume
                            objectName: "gazebo-output-volume"
                            Layout.fillWidth: true
                            from: 0
                            to: 1
                            value: holder.st ? holder.st.testVolume : 0.5
                            enabled: holder.st !== null && holder.st.outputs.length > 0
                            onMoved: holder.st.testVolume = value
                            background: Rectangle {
                                x: volume.leftPadding
                                y: volume.topPadding + volume.availableHeight / 2 - height / 2
                                width: volume.availableWidth
                                height: 3
                                radius: 1.5
                                color: Theme.colors.controlFill
                                Rectangle {
                                    objectName: "gazebo-output-volume-fill"
                                    width: volume.visualPosition * parent.width
                                    height: parent.height
                                    radius: 1.5
                                    // Muted while it cannot be changed.
                                    color: volume.enabled ? Theme.colors.accent
                                                          : Theme.colors.textMuted
                                }
                            }
                            handle: Rectangle {
                                x: volume.leftPadding + volume.visualPosition * (volume.availableWidth - width)
                                y: volume.topPadding + volume.availableHeight / 2 - height / 2
                                width: 10
                                height: 10
                                objectName: "gazebo-output-volume-thumb"
                                radius: 5
                                color: volume.enabled ? Theme.colors.textPrimary
                                                      : Theme.colors.textMuted
                                Rectangle {
                                    anchors.centerIn: parent
                                    width: 22
                                    height: 22
                                    radius: 11
                                    color: Theme.colors.accentSoft
                                    visible: volume.pressed
                                    z: -1
                                }
                            }
                        }
                        GazeboNoticeButton {
                            objectName: "gazebo-audio-output-test"
                            label: holder.st && holder.st.testing ? "…" : GazeboTexts.get("outputTest")
                            hasAction: holder.st !== null && holder.st.testEnabled
                            onAction: holder.st.testOutput()
                        }
                    }
                }
            }
        }
    }
}
