import QtQuick
import QtQuick.Controls.Basic
// The Basic style does not name `Overlay` in Qt 6.4.
import QtQuick.Templates as T
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Users

// One person of the workspace in a small modal card: photo, name, job
// title, about and e-mail, with "Написать" when the caller can open a chat.
// `show(initialUser, userId, onMessage)` opens it; the card reads the person
// again once.
Dialog {
    id: card
    property UserDirectoryStore directory
    property var onMessage: null

    function show(initialUser, userId, messageAction) {
        const made = cardState.createObject(card, { directory: card.directory, userId: userId });
        if (initialUser && initialUser.known)
            made.initialUser = initialUser;
        content.profile = made;
        onMessage = messageAction || null;
        open();
        made.start();
    }

    objectName: "user-profile-dialog"
    parent: T.Overlay.overlay
    modal: true
    anchors.centerIn: parent
    padding: 0
    width: Math.min(360, parent ? parent.width - 40 : 360)
    header: null
    footer: null
    onClosed: {
        if (content.profile)
            content.profile.destroy();
        content.profile = null;
    }

    Component {
        id: cardState
        UserProfileCardState {}
    }

    background: Rectangle {
        objectName: "user-profile-card"
        radius: 20
        color: Theme.colors.surfaceRaised
        border.color: Theme.colors.border
        InputShield {}
    }

    contentItem: ColumnLayout {
        id: content
        property UserProfileCardState profile: null
        readonly property bool shown: profile !== null && profile.hasUser
        spacing: 0

        Item { implicitHeight: 20 }
        // Without a person.
        LucideIcon {
            visible: content.profile !== null && !content.shown
            Layout.alignment: Qt.AlignHCenter
            codePoint: content.profile && content.profile.gone ? 0xE1A3 : 0xE08D
            size: 26
            color: Theme.colors.textMuted
        }
        Text {
            objectName: "user-profile-unavailable"
            visible: content.profile !== null && !content.shown
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: content.profile ? content.profile.unavailableText : ""
            font.pixelSize: 15
            color: Theme.colors.textSecondary
        }
        FlatButton {
            visible: content.profile !== null && !content.shown
            Layout.fillWidth: true
            Layout.margins: 20
            Layout.topMargin: 16
            implicitHeight: 44
            label: "Закрыть"
            onPressedAction: card.close()
        }

        // With a person.
        AuthenticatedAvatar {
            objectName: "user-profile-avatar"
            visible: content.shown
            Layout.alignment: Qt.AlignHCenter
            size: 88
            address: content.shown ? content.profile.user.avatarUrl : ""
            displayName: content.shown ? content.profile.user.title : ""
            fallbackColour: "#4F7BD9"
        }
        Text {
            objectName: "user-profile-name"
            visible: content.shown
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: content.shown ? content.profile.user.title : ""
            font.pixelSize: 20
            font.weight: 600
            color: Theme.colors.textPrimary
        }
        Text {
            objectName: "user-profile-job-title"
            visible: content.shown && content.profile.jobTitle !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 4
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: content.profile ? content.profile.jobTitle : ""
            font.pixelSize: 14
            color: Theme.colors.textSecondary
        }
        Text {
            objectName: "user-profile-about"
            visible: content.shown && content.profile.about !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: content.profile ? content.profile.about : ""
            font.pixelSize: 14
            color: Theme.colors.textMuted
        }
        SelectableText {
            objectName: "user-profile-email"
            visible: content.shown && content.profile.email !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            horizontalAlignment: Text.AlignHCenter
            text: content.profile ? content.profile.email : ""
            font.pixelSize: 13
            color: Theme.colors.textSecondary
        }
        Text {
            objectName: "user-profile-stale"
            visible: content.shown && content.profile.stale
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Показываем последнее, что знаем — обновить не удалось."
            font.pixelSize: 12
            color: Theme.colors.textMuted
        }
        Item { visible: content.shown; implicitHeight: 20 }
        FlatButton {
            objectName: "user-profile-message"
            visible: content.shown && card.onMessage !== null
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: false
            implicitWidth: 180
            implicitHeight: 44
            label: "Написать"
            leadingMark: Component {
                LucideIcon { codePoint: 0xE116; size: 18; color: Theme.tokens.controlOnPrimary }
            }
            onPressedAction: {
                const action = card.onMessage;
                card.close();
                if (action)
                    action();
            }
        }
        Item {
            objectName: "user-profile-close"
            visible: content.shown
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.bottomMargin: 16
            implicitWidth: 120
            implicitHeight: 36
            Text {
                anchors.centerIn: parent
                text: "Закрыть"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.colors.accentText
            }
            TapHandler { onTapped: card.close() }
        }
    }
}
