import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Workspace

// The incoming workspace invitation over every page: the invitation with its
// join button, a sign-in prompt, progress, or a broken-link or failure note.
Item {
    id: offer
    property InviteInbox inbox
    readonly property alias offerState: offerState

    visible: offerState.view !== "none"

    InviteOfferState {
        id: offerState
        inbox: offer.inbox
    }

    InviteSheet {
        objectName: "invite-offer"
        anchors.fill: parent
        visible: offer.visible

        Item {
            visible: offerState.view === "previewing"
            Layout.fillWidth: true
            implicitHeight: 96
            ProgressRing {
                anchors.centerIn: parent
                width: 24
                height: 24
                color: Theme.colors.accent
            }
        }

        // A broken link or a failed join.
        InviteSheetBadge {
            visible: offerState.view === "invalid" || offerState.view === "failed"
            Layout.alignment: Qt.AlignHCenter
            muted: true
            codePoint: offerState.view === "invalid" ? 0xE104 : 0xE077
        }
        Text {
            objectName: "invite-problem"
            visible: offerState.view === "invalid" || offerState.view === "failed"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: offerState.view === "invalid" ? "Ссылка не работает" : "Не получилось"
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.colors.textPrimary
        }
        Text {
            visible: offerState.view === "invalid" || offerState.view === "failed"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: offerState.view === "invalid"
                  ? "Возможно, её отозвали, срок истёк или по ней уже вошли столько человек, сколько было можно. Попросите новую."
                  : offerState.failureText
            font.pixelSize: 13
            color: Theme.colors.textMuted
        }
        FlatButton {
            objectName: "dismiss-invite-offer"
            visible: offerState.view === "invalid" || offerState.view === "failed"
            Layout.fillWidth: true
            Layout.topMargin: 4
            implicitHeight: 44
            label: "Закрыть"
            onPressedAction: offerState.dismiss()
        }

        // The invitation itself.
        InviteSheetBadge {
            visible: offerState.view === "invitation"
            Layout.alignment: Qt.AlignHCenter
            codePoint: 0xE1A2
        }
        Text {
            visible: offerState.view === "invitation"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Приглашение"
            font.pixelSize: 13
            color: Theme.colors.textMuted
        }
        Text {
            objectName: "invite-workspace"
            visible: offerState.view === "invitation"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: offerState.workspaceName
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: Theme.colors.textPrimary
        }
        Text {
            visible: offerState.view === "invitation"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: offerState.explanation
            font.pixelSize: 13
            color: Theme.colors.textMuted
        }
        FlatButton {
            objectName: offerState.needsSignIn ? "sign-in-for-invite" : "accept-invite"
            visible: offerState.view === "invitation"
            Layout.fillWidth: true
            Layout.topMargin: 4
            implicitHeight: 44
            label: offerState.needsSignIn ? "Войти" : "Присоединиться"
            busy: offerState.joining
            onPressedAction: offerState.needsSignIn ? offerState.standAside() : offerState.join()
        }
        Item {
            objectName: "dismiss-invite-offer"
            visible: offerState.view === "invitation"
            Layout.fillWidth: true
            implicitHeight: 36
            Text {
                anchors.centerIn: parent
                text: offerState.needsSignIn ? "Не сейчас" : "Отмена"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: offerState.joining ? Theme.colors.textMuted : Theme.colors.accentText
            }
            TapHandler {
                enabled: !offerState.joining
                onTapped: offerState.dismiss()
            }
        }
    }
}
