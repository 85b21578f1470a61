import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats

// Describes a new guest invitation: an optional address (a letter that
// works only there) or none (a link for anyone), and a note for oneself.
// `submitted(email, label)` carries both trimmed.
ColumnLayout {
    id: form
    // Set by PaneModals when the form opens over a detail pane.
    property var paneModal: null
    readonly property bool ready: GuestInviteRules.ready(email.text)
    signal submitted(string email, string label)

    spacing: 0
    Text {
        Layout.fillWidth: true
        text: "Пригласить гостя"
        font.pixelSize: 17
        font.weight: Font.DemiBold
        lineHeight: 1.3
        color: Theme.colors.textPrimary
    }
    Text {
        Layout.fillWidth: true
        Layout.topMargin: 8
        text: "Человек из другого пространства увидит только эту группу."
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        lineHeight: 1.4
        color: Theme.colors.textMuted
    }
    TextFieldControl {
        id: email
        objectName: "guest-invite-email"
        Layout.fillWidth: true
        Layout.topMargin: 20
        hint: "Почта — если нужно письмом"
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
    }
    Text {
        objectName: "guest-invite-kind"
        Layout.fillWidth: true
        Layout.topMargin: 8
        text: GuestInviteRules.kindHint(email.text)
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        lineHeight: 1.4
        color: Theme.colors.textMuted
    }
    TextFieldControl {
        id: note
        objectName: "guest-invite-label"
        Layout.fillWidth: true
        Layout.topMargin: 16
        hint: "Для кого — заметка для себя"
        formatters: [ CodePointLimit { maximum: 120 } ]
    }
    FlatButton {
        objectName: "confirm-create-guest-invite"
        Layout.fillWidth: true
        Layout.topMargin: 20
        implicitHeight: 46
        label: "Создать приглашение"
        hasOnPressed: form.ready
        backgroundColor: Theme.colors.accent
        foregroundColor: Theme.colors.onAccent
        onPressedAction: {
            const answer = { email: email.text.trim(), label: note.text.trim() };
            if (form.paneModal)
                form.paneModal.close(answer);
            form.submitted(answer.email, answer.label);
        }
    }
}
