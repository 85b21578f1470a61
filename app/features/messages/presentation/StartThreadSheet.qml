import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// Asks for a thread's title: a new thread ("Новая ветка", an empty title
// allowed) or a rename ("Переименовать ветку", a changed non-blank title).
// `submitted(title)` carries the trimmed text.
ColumnLayout {
    id: sheet
    property bool rename: false
    property string initialTitle
    // Set by PaneModals when the sheet opens over a detail pane.
    property var paneModal: null
    readonly property string keyPrefix: rename ? "rename-thread" : "start-thread"
    readonly property bool ready: ThreadRules.titleReady(rename, field.text, initialTitle)
    signal submitted(string title)

    function start() {
        if (!ready)
            return;
        const title = field.text.trim();
        if (paneModal)
            paneModal.close(title);
        submitted(title);
    }

    spacing: 0
    Component.onCompleted: {
        field.text = initialTitle;
        field.forceActiveFocus();
    }

    Text {
        Layout.fillWidth: true
        text: sheet.rename ? "Переименовать ветку" : "Новая ветка"
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: Theme.colors.textPrimary
    }
    Text {
        visible: !sheet.rename
        Layout.fillWidth: true
        Layout.topMargin: 8
        text: "Обсуждение этого сообщения — отдельно от общей переписки. Видно всем в группе."
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        lineHeight: 1.4
        color: Theme.colors.textSecondary
    }
    TextFieldControl {
        id: field
        objectName: sheet.keyPrefix + "-title"
        Layout.fillWidth: true
        Layout.topMargin: 20
        hint: "Название ветки"
        // The suggested title fills the field and hides the hint: the field
        // keeps its name for assistive technology.
        Accessible.name: hint
        formatters: [ CodePointLimit { maximum: 80 } ]
        onAccepted: sheet.start()
    }
    FlatButton {
        objectName: "confirm-" + sheet.keyPrefix
        Layout.fillWidth: true
        Layout.topMargin: 20
        implicitHeight: 46
        label: sheet.rename ? "Сохранить" : "Начать ветку"
        hasOnPressed: sheet.ready
        backgroundColor: Theme.colors.accent
        foregroundColor: Theme.colors.onAccent
        onPressedAction: sheet.start()
    }
}
