import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Workspace

// The fields of a new invitation link: an optional e-mail (the link then
// goes by mail and works only for that address) and a note for oneself.
ColumnLayout {
    id: form
    // Set by PaneModals when the form opens over a detail pane.
    property var paneModal: null
    readonly property bool ready: InviteRules.createReady(email.text)
    signal submitted(string email, string label)

    spacing: 12
    Text {
        Layout.fillWidth: true
        text: "Новая ссылка"
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: Theme.colors.textPrimary
    }
    TextFieldControl {
        id: email
        objectName: "invite-email"
        Layout.fillWidth: true
        hint: "Почта — если нужно письмом"
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
    }
    Text {
        objectName: "invite-kind"
        Layout.fillWidth: true
        text: email.text.trim() !== "" ? "Уйдёт письмом, сработает только у него"
                                       : "Ссылка на предъявителя"
        font.pixelSize: 12
        color: Theme.colors.textMuted
    }
    TextFieldControl {
        id: note
        objectName: "invite-label"
        Layout.fillWidth: true
        hint: "Для чего эта ссылка — заметка для себя"
        formatters: [ CodePointLimit { maximum: 120 } ]
    }
    FlatButton {
        objectName: "confirm-create-invite"
        Layout.fillWidth: true
        Layout.topMargin: 4
        implicitHeight: 46
        label: "Создать приглашение"
        hasOnPressed: form.ready
        onPressedAction: {
            const answer = { email: email.text.trim(), label: note.text.trim() };
            if (form.paneModal)
                form.paneModal.close(answer);
            form.submitted(answer.email, answer.label);
        }
    }
}
