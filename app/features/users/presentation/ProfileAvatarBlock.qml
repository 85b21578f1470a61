import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Users
import Velmorix.Attachments

// The photo of the own profile: the current one, a new one while it uploads,
// a staged one waiting for the save, or the initials; add, replace, remove
// and retry.
ColumnLayout {
    id: block
    required property ProfileScreenState profile

    spacing: 12
    // Lets the column take the full width, so that its rows can centre.
    Item { Layout.fillWidth: true; implicitHeight: 0; Layout.bottomMargin: -12 }
    Item {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 104
        implicitHeight: 104
        AuthenticatedAvatar {
            objectName: "profile-avatar-picture"
            anchors.fill: parent
            visible: block.profile.pickedPath === "" || preview.failed
            size: 104
            address: block.profile.shownUrl
            displayName: block.profile.title
            fallbackColour: "#4F7BD9"
            ready: block.profile.staged || block.profile.pickedPath !== ""
        }
        LocalAttachmentPreview {
            id: preview
            objectName: "profile-avatar-preview"
            anchors.fill: parent
            visible: block.profile.pickedPath !== "" && !failed
            path: block.profile.pickedPath
            radius: 52
        }
        ProgressRing {
            objectName: "profile-avatar-progress"
            anchors.fill: parent
            visible: block.profile.uploading
            strokeWidth: 3
            // Runs until the first progress report.
            progress: block.profile.uploadProgress > 0 ? block.profile.uploadProgress : -1
            color: Theme.colors.accent
        }
    }
    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: 8
        Text {
            objectName: "profile-avatar-choose"
            text: block.profile.hasPhoto ? "Заменить фото" : "Добавить фото"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            opacity: block.profile.uploading ? 0.45 : 1
            color: Theme.colors.accentText
            TapHandler { enabled: !block.profile.uploading; onTapped: block.profile.chooseAvatar() }
        }
        Text {
            objectName: "profile-avatar-remove"
            visible: block.profile.hasPhoto
            text: "Удалить"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            opacity: block.profile.uploading ? 0.45 : 1
            color: Theme.colors.danger
            TapHandler { enabled: !block.profile.uploading; onTapped: block.profile.removeAvatar() }
        }
    }
    Text {
        objectName: "profile-avatar-error"
        visible: block.profile.avatarError !== ""
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: block.profile.avatarError
        font.pixelSize: 13
        color: Theme.colors.danger
    }
    Text {
        objectName: "profile-avatar-retry"
        visible: block.profile.avatarError !== ""
        Layout.alignment: Qt.AlignHCenter
        text: "Попробовать снова"
        font.pixelSize: 14
        font.weight: Font.DemiBold
        opacity: block.profile.uploading ? 0.45 : 1
        color: Theme.colors.accentText
        TapHandler { enabled: !block.profile.uploading; onTapped: block.profile.chooseAvatar() }
    }
    Text {
        objectName: "profile-avatar-pending"
        visible: block.profile.pendingNote !== ""
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: block.profile.pendingNote
        font.pixelSize: 13
        color: Theme.colors.textMuted
    }
}
