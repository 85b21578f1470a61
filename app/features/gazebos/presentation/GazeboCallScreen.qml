import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Users
import Velmorix.Gazebos

// The call of the shown gazebo: people or a shared screen, the audio
// notices and the toolbar. `embedded` is the desktop pane beside the gazebo
// list; otherwise a page with a bar that closes itself when the call ends.
Rectangle {
    id: screen
    property GazeboCallController controller: null
    property bool embedded: false
    property var screenShareManager: null
    property var messenger: null
    property var capturer: null
    property GazeboRecordingController recording: null
    property GazeboStore gazebos: null
    property GazeboInvitationController invitations: null
    property UserDirectoryStore directory: null
    readonly property GazeboCallScreenState callState: callState

    signal closed()

    objectName: embedded ? "gazebo-call-pane" : "gazebo-call-screen"
    color: Theme.colors.background

    GazeboCallScreenState {
        id: callState
        controller: screen.controller
        embedded: screen.embedded
        screenShareManager: screen.screenShareManager
        messenger: screen.messenger
        onCloseRequested: screen.closed()
        onToastRequested: (text, tone) => Toasts.show(text, { tone: tone })
        onPickerRequested: flow => picker.ask(flow)
        onPermissionDialogRequested: flow => permissionDialog.ask(flow)
    }
    // Named apart from the stage's `stageState`: inside the stage that name
    // is the property itself, and binding it to itself loops.
    ScreenShareStageState {
        id: shareStage
        controller: screen.controller
        messenger: screen.messenger
    }
    Component.onCompleted: Qt.callLater(callState.start)
    Component.onDestruction: {
        shareStage.dispose();
        callState.dispose();
    }

    function openRecordings() {
        if (!screen.gazebos || callState.shownGazeboId === "")
            return;
        RootPages.push("qrc:/Velmorix/Gazebos/GazeboRecordingHistoryScreen.qml",
                       { store: screen.gazebos, gazeboId: callState.shownGazeboId }, {});
    }

    // On the system's picture-in-picture surface only the remote share shows.
    Rectangle {
        objectName: "gazebo-system-pip-content"
        anchors.fill: parent
        visible: callState.systemSurface
        color: "black"
        Loader {
            anchors.fill: parent
            active: callState.systemSurface && callState.sharing && !callState.ownScreenShare
            sourceComponent: GazeboScreenShareStage {
                framed: false
                controller: screen.controller
                stageState: shareStage
            }
        }
    }

    Item {
        id: body
        anchors.fill: parent
        visible: !callState.empty && !callState.systemSurface

        AppNavBar {
            id: bar
            objectName: "gazebo-nav-bar"
            visible: !screen.embedded
            width: parent.width
            title: callState.title
            centeredTitle: true
            leading: Component {
                CircleButton {
                    objectName: "gazebo-back"
                    tooltip: "Назад"
                    iconCodePoint: 0xE048
                    onPressedAction: callState.close()
                }
            }
            trailing: Component {
                Row {
                    spacing: 8
                    CircleButton {
                        objectName: "gazebo-recordings"
                        tooltip: "Записи"
                        iconCodePoint: 0xE2E2
                        hasOnPressed: screen.gazebos !== null
                        onPressedAction: screen.openRecordings()
                    }
                    CircleButton {
                        objectName: "gazebo-invite"
                        tooltip: "Пригласить"
                        iconCodePoint: 0xE1A2
                        hasOnPressed: callState.inviteEnabled
                        onPressedAction: inviteSheet.open()
                    }
                }
            }
        }

        ColumnLayout {
            id: column
            x: Math.max(20, (parent.width - 1440) / 2)
            // Embedded, the floating invite button keeps a band of its own
            // so that notices and the stage's buttons never lie under it.
            y: screen.embedded ? 76 : bar.height + 20
            width: Math.min(parent.width - 40, 1440)
            height: parent.height - y - 20
            spacing: 0

            Text {
                objectName: "gazebo-call-status"
                Layout.fillWidth: true
                visible: callState.statusVisible
                text: callState.status
                horizontalAlignment: Text.AlignHCenter
                color: Theme.colors.textSecondary
                font.pixelSize: 13
            }
            GazeboRecordingIndicator {
                Layout.alignment: Qt.AlignRight
                controller: screen.recording
            }
            Text {
                objectName: "gazebo-call-error"
                Layout.fillWidth: true
                Layout.topMargin: 12
                visible: callState.errorLineVisible
                text: callState.errorLine
                horizontalAlignment: Text.AlignHCenter
                color: Theme.colors.danger
                font.pixelSize: 13
            }
            GazeboAudioNotice {
                objectName: callState.microphoneNotice === "permission"
                            ? "gazebo-call-microphone-permission-notice"
                            : callState.microphoneNotice === "unavailable"
                              ? "gazebo-call-microphone-unavailable-notice"
                              : "gazebo-call-microphone-error-notice"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                Layout.bottomMargin: 12
                visible: callState.microphoneNotice !== ""
                iconCodePoint: callState.microphoneNotice === "permission" ? 0xE119
                             : callState.microphoneNotice === "unavailable" ? 0xE118 : 0xE193
                text: callState.microphoneNoticeText
                GazeboNoticeButton {
                    objectName: "gazebo-call-retry-microphone"
                    label: GazeboTexts.get("microphoneRetry")
                    hasAction: callState.microphoneRetryEnabled
                    onAction: callState.retryMicrophone()
                }
                GazeboNoticeButton {
                    objectName: "gazebo-call-open-microphone-settings"
                    visible: callState.microphoneNotice === "permission"
                    label: GazeboTexts.get("microphoneSettings")
                    onAction: callState.openMicrophoneSettings()
                }
            }
            GazeboAudioNotice {
                objectName: "gazebo-call-audio-playback-blocked-notice"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 12
                visible: callState.audioNoticeVisible
                iconCodePoint: 0xE1AC
                text: callState.audioNoticeText
                GazeboNoticeButton {
                    objectName: "gazebo-call-enable-audio"
                    filled: true
                    label: GazeboTexts.get("enableSound")
                    onAction: callState.enableAudioPlayback()
                }
            }

            Item {
                id: content
                Layout.fillWidth: true
                Layout.fillHeight: true
                GazeboParticipantGrid {
                    anchors.fill: parent
                    visible: !callState.sharing
                    model: callState.participants
                }
                // Made on the first share only: the video output starts the
                // media framework.
                Loader {
                    anchors.fill: parent
                    active: callState.sharing
                    sourceComponent: ColumnLayout {
                        spacing: 12
                        GazeboScreenShareStage {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            controller: screen.controller
                            stageState: shareStage
                            label: callState.shareLabel
                        }
                        GazeboCompactParticipantList {
                            Layout.fillWidth: true
                            Layout.preferredHeight: Math.min(132, contentHeight)
                            model: callState.participants
                        }
                    }
                }
            }

            Item {
                objectName: "gazebo-bottom-toolbar"
                Layout.fillWidth: true
                implicitHeight: Math.max(tools.implicitHeight, 44) + 16
                // Toasts float above the controls instead of covering them.
                Component.onCompleted: Toasts.keepClear(this)
                Flow {
                    id: tools
                    x: 16
                    y: 8
                    width: parent.width - 32 - action.width - 20
                    spacing: 12
                    CircleButton {
                        objectName: "gazebo-recordings"
                        visible: screen.embedded
                        size: 44
                        tooltip: "Записи"
                        iconCodePoint: 0xE2E2
                        hasOnPressed: screen.gazebos !== null
                        onPressedAction: screen.openRecordings()
                    }
                    Item {
                        width: 44
                        height: 44
                        CircleButton {
                            objectName: "gazebo-mute"
                            anchors.fill: parent
                            size: 44
                            tooltip: callState.displayedMicrophoneEnabled ? "Выключить микрофон"
                                                                          : "Включить микрофон"
                            iconCodePoint: callState.displayedMicrophoneEnabled ? 0xE118 : 0xE119
                            iconColor: callState.displayedMicrophoneEnabled
                                       ? Theme.colors.textSecondary : Theme.colors.danger
                            hasOnPressed: callState.canSetMicrophonePreference
                            onPressedAction: callState.toggleMicrophone()
                        }
                        ProgressRing {
                            objectName: "gazebo-microphone-progress"
                            visible: callState.microphoneBusy
                            anchors.top: parent.top
                            anchors.right: parent.right
                            anchors.margins: 4
                            width: 11
                            height: 11
                            strokeWidth: 1.5
                            color: Theme.colors.accent
                        }
                    }
                    CircleButton {
                        objectName: "gazebo-audio-devices"
                        visible: callState.supportsDesktopDevices
                        size: 44
                        tooltip: "Микрофон и устройство вывода"
                        iconCodePoint: 0xE5BD
                        hasOnPressed: callState.canControlAudio
                        badgeCodePoint: callState.hasMicrophoneWarning ? 0xE193 : 0
                        badgeColor: Theme.colors.caution
                        onPressedAction: devicesDialog.open()
                    }
                    CircleButton {
                        objectName: "gazebo-screen-share"
                        visible: callState.screenShareShown
                        size: 44
                        tooltip: callState.screenShareTooltip
                        iconCodePoint: callState.ownScreenShare ? 0xE150 : 0xE14F
                        hasOnPressed: callState.canControlAudio
                        badgeCodePoint: callState.screenCaptureWarning ? 0xE193 : 0
                        badgeColor: Theme.colors.caution
                        onPressedAction: callState.screenShareAction()
                    }
                }
                GazeboCallActionButton {
                    id: action
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    y: 8
                    mode: callState.callActionMode
                    hasAction: callState.callActionEnabled
                    onAction: callState.callAction()
                }
            }
        }

        CircleButton {
            objectName: "gazebo-invite-embedded"
            visible: screen.embedded
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 16
            size: 44
            tooltip: "Пригласить"
            iconCodePoint: 0xE1A2
            hasOnPressed: callState.inviteEnabled
            onPressedAction: inviteSheet.open()
        }
    }

    GazeboInviteSheet {
        id: inviteSheet
        directory: screen.directory
        excludedIds: callState.participantIds()
        onAboutToShow: excludedIds = callState.participantIds()
        onAnswered: value => {
            inviteSheet.sheetState.setQuery("");
            if (value !== undefined && value !== null)
                callState.invite(screen.invitations, value);
        }
    }
    GazeboAudioDevicesDialog {
        id: devicesDialog
        controller: screen.controller
    }
    GazeboScreenSharePicker {
        id: picker
        capturer: screen.capturer
        onChosen: (flow, sourceId) => callState.answerPicker(flow, sourceId)
    }
    GazeboScreenCapturePermissionDialog {
        id: permissionDialog
        onChosen: (flow, choice) => callState.answerPermissionDialog(flow, choice)
    }
}
