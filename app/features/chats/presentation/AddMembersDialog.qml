import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats

// "Добавить участников": colleagues and bots to pick, at most 100 at once,
// or the group's guest invitations. Sends nothing: "Добавить" answers
// `finished(true)`, every other way out `finished(false)`.
AppModal {
    id: dialog
    objectName: "add-members-dialog"
    property AddMembersDialogState picker: null
    property bool accepted: false
    // The group's guest invitations and what the viewer may do with them.
    property QtObject guestInvites: null
    property bool guestsReadable: false
    property bool guestsInvitable: false
    signal finished(bool add)

    function showWith(state, guests, canRead, canInvite) {
        picker = state;
        guestInvites = guests || null;
        guestsReadable = canRead === true;
        guestsInvitable = canInvite === true;
        accepted = false;
        open();
    }

    heading: "Добавить участников"
    maxWidth: 440
    onClosed: {
        const add = accepted;
        accepted = false;
        picker = null;
        guestInvites = null;
        finished(add);
    }

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 10

        // Two segments when both sources exist.
        Rectangle {
            visible: dialog.picker !== null && dialog.picker.bothSources
            Layout.fillWidth: true
            implicitHeight: 36
            radius: 10
            color: Theme.colors.surfaceRaised
            RepeaterRowLayout {
                anchors.fill: parent
                anchors.margins: 3
                spacing: 3
                Repeater {
                    model: [{ key: "members-source-mine", label: "Моё пространство", guests: false },
                            { key: "members-source-guests", label: "Другие пространства", guests: true }]
                    delegate: Rectangle {
                        required property var modelData
                        objectName: modelData.key
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        radius: 8
                        readonly property bool on: dialog.picker !== null
                                                   && dialog.picker.guests === modelData.guests
                        color: on ? Theme.colors.controlFill : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: parent.modelData.label
                            font.pixelSize: 13
                            font.weight: parent.on ? Font.DemiBold : Font.Normal
                            color: parent.on ? Theme.colors.textPrimary : Theme.colors.textMuted
                        }
                        TapHandler { onTapped: dialog.picker.guests = parent.modelData.guests }
                    }
                }
            }
        }

        SearchField {
            objectName: "add-members-search"
            visible: dialog.picker !== null && !dialog.picker.guests
            Layout.fillWidth: true
            placeholder: "Найти коллегу или бота"
            autofocus: true
            onQueryEdited: (text) => dialog.picker.query = text
        }

        Flow {
            visible: dialog.picker !== null && !dialog.picker.guests && dialog.picker.pickedCount > 0
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: dialog.picker ? dialog.picker.chips : []
                delegate: Rectangle {
                    required property var modelData
                    height: 28
                    width: chipRow.implicitWidth + 16
                    radius: 14
                    color: Theme.colors.controlFill
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: parent.parent.modelData.label
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: Theme.colors.textPrimary
                        }
                        AppIconAction {
                            anchors.verticalCenter: parent.verticalCenter
                            size: 20
                            iconSize: 12
                            iconCodePoint: 0xE1B2
                            tooltip: "Убрать " + parent.parent.modelData.label
                            onPressedAction: dialog.picker.toggle(parent.parent.modelData.id)
                        }
                    }
                }
            }
        }

        ListView {
            id: candidates
            objectName: "add-members-list"
            visible: dialog.picker !== null && !dialog.picker.guests
            Layout.fillWidth: true
            Layout.preferredHeight: 260
            clip: true
            model: dialog.picker ? dialog.picker.rows : []
            delegate: Loader {
                required property var modelData
                width: candidates.width
                sourceComponent: modelData.kind === "label" ? sectionLabel
                               : modelData.kind === "gap" ? gap : candidate
                Component {
                    id: gap
                    Item { implicitHeight: 8 }
                }
                Component {
                    id: sectionLabel
                    Text {
                        topPadding: 6
                        bottomPadding: 4
                        text: parent.modelData.title
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: Theme.colors.textMuted
                    }
                }
                Component {
                    id: candidate
                    Rectangle {
                        id: rowItem
                        readonly property var entry: parent.modelData
                        objectName: "add-members-row-" + entry.id
                        implicitHeight: 48
                        radius: entry.kind === "bot" ? 12 : 10
                        opacity: entry.enabled ? 1 : 0.45
                        color: entry.picked ? Theme.tokens.listSelected : "transparent"
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 10
                            Rectangle {
                                implicitWidth: 32
                                implicitHeight: 32
                                radius: rowItem.entry.kind === "bot" ? 8 : 16
                                color: rowItem.entry.kind === "bot" ? Theme.colors.surfaceRaised
                                                                    : Identity.color(rowItem.entry.id)
                                LucideIcon {
                                    visible: rowItem.entry.kind === "bot"
                                    anchors.centerIn: parent
                                    codePoint: 0xE1A4
                                    size: 16
                                    color: Theme.colors.textSecondary
                                }
                                Text {
                                    visible: rowItem.entry.kind !== "bot"
                                    anchors.centerIn: parent
                                    text: rowItem.entry.initials || ""
                                    font.pixelSize: 12
                                    font.weight: Font.DemiBold
                                    color: "white"
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text {
                                    Layout.fillWidth: true
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    textFormat: Text.PlainText
                                    text: rowItem.entry.title
                                    font.pixelSize: 13
                                    color: Theme.colors.textPrimary
                                }
                                Text {
                                    visible: rowItem.entry.kind === "bot"
                                    text: rowItem.entry.line || ""
                                    font.pixelSize: 10
                                    color: Theme.colors.textMuted
                                }
                            }
                            CheckBox {
                                checked: rowItem.entry.picked
                                enabled: rowItem.entry.enabled
                                onClicked: dialog.picker.toggle(rowItem.entry.id)
                            }
                        }
                        TapHandler {
                            enabled: rowItem.entry.enabled
                            onTapped: dialog.picker.toggle(rowItem.entry.id)
                        }
                    }
                }
            }
            Text {
                anchors.centerIn: parent
                visible: candidates.count === 0
                text: "Некого добавить"
                font.pixelSize: 12
                color: Theme.colors.textMuted
            }
        }

        GuestInvitesPanel {
            objectName: "add-members-guests"
            visible: dialog.picker !== null && dialog.picker.guests
            Layout.fillWidth: true
            Layout.preferredHeight: 360
            store: visible ? dialog.guestInvites : null
            canRead: dialog.guestsReadable
            canInvite: dialog.guestsInvitable
        }

        Text {
            visible: dialog.picker !== null && !dialog.picker.guests
            text: "Выбрано: " + (dialog.picker ? dialog.picker.pickedCount : 0)
            font.pixelSize: 12
            color: Theme.colors.textSecondary
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            FlatButton {
                objectName: "add-members-cancel"
                Layout.fillWidth: true
                label: dialog.picker !== null && dialog.picker.guests ? "Закрыть" : "Отмена"
                backgroundColor: Theme.colors.controlFill
                foregroundColor: Theme.colors.textPrimary
                onPressedAction: dialog.close()
            }
            FlatButton {
                objectName: "add-members-confirm"
                visible: dialog.picker !== null && !dialog.picker.guests
                Layout.fillWidth: true
                label: "Добавить"
                hasOnPressed: dialog.picker !== null && dialog.picker.pickedCount > 0
                backgroundColor: Theme.colors.accent
                foregroundColor: Theme.colors.onAccent
                onPressedAction: {
                    dialog.accepted = true;
                    dialog.close();
                }
            }
        }
    }
}
