import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
// The Basic style does not name `Overlay` in Qt 6.4.
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments

// The file picker for desktops without the portal: the root window places
// one and hands it the picker's bridge. Its own dialog, so that folders show
// beside files and every text is Russian (Qt's dialog has no translation
// here): the path with a step up, the folders then the matching files, the
// filter, and "Открыть" for the picked files.
Popup {
    id: dialog

    required property FileDialogBridge bridge
    property string title
    property list<string> nameFilters
    readonly property alias pickerState: picker

    objectName: "file-dialog"
    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 640, 640)
    height: Math.min(parent ? parent.height - 48 : 520, 520)
    padding: 16

    // Answers once per opening: the chosen files, or none on a close.
    property bool answered: false

    function openFor(title: string, nameFilters: list<string>) {
        dialog.title = title
        dialog.nameFilters = nameFilters.length > 0 ? nameFilters : ["Все файлы (*)"]
        picker.filters = dialog.nameFilters
        picker.go(picker.folder)
        pathField.text = picker.folder
        answered = false
        dialog.open()
    }
    function accept() {
        if (picker.selectedCount === 0 || answered)
            return
        answered = true
        const urls = picker.chosen()
        dialog.close()
        dialog.bridge.finish(urls)
    }
    function reject() {
        if (!answered) {
            answered = true
            dialog.bridge.cancel()
        }
        dialog.close()
    }
    onClosed: reject()

    Connections {
        target: dialog.bridge
        function onOpenRequested(title: string, nameFilters: list<string>) {
            dialog.openFor(title, nameFilters)
        }
    }

    FilePickerState {
        id: picker
        onFolderChanged: pathField.text = folder
    }

    background: Rectangle {
        radius: 16
        color: Theme.colors.surfaceDialog
        border.width: 1
        border.color: Theme.colors.border
        InputShield {}
    }

    contentItem: ColumnLayout {
        spacing: 10

        Text {
            objectName: "file-dialog-title"
            Layout.fillWidth: true
            text: dialog.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.colors.textPrimary
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            AppIconAction {
                objectName: "file-dialog-up"
                iconCodePoint: 0xE0A4
                iconSize: 18
                iconColor: Theme.colors.textSecondary
                tooltip: "Вверх"
                hasOnPressed: picker.canGoUp
                onPressedAction: picker.goUp()
            }
            TextField {
                id: pathField
                objectName: "file-dialog-path"
                Layout.fillWidth: true
                placeholderText: "Путь к папке или файлу"
                color: Theme.colors.textPrimary
                font.pixelSize: 13
                selectByMouse: true
                background: Rectangle {
                    radius: 8
                    color: Theme.colors.controlFill
                }
                // A typed path opens its folder; a path to a file opens
                // that file, as "Открыть" would.
                onAccepted: {
                    if (!picker.go(text)) {
                        text = picker.folder
                        return
                    }
                    if (picker.selectedCount > 0)
                        dialog.accept()
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 10
            color: Theme.colors.surfaceRaised
            border.width: 1
            border.color: Theme.colors.border
            clip: true

            ListView {
                id: entries
                objectName: "file-dialog-entries"
                anchors.fill: parent
                anchors.margins: 4
                model: picker
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Rectangle {
                    id: entry
                    required property int index
                    required property string name
                    required property bool isFolder
                    required property string sizeText
                    required property bool selected
                    objectName: (isFolder ? "file-dialog-folder-" : "file-dialog-file-") + name
                    width: ListView.view.width
                    height: 34
                    radius: 8
                    color: selected ? Theme.tokens.listSelected
                         : hover.hovered ? Theme.tokens.listHover : "transparent"
                    LucideIcon {
                        id: glyph
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: entry.isFolder ? 0xE0D7 : 0xE0C0
                        size: 16
                        color: entry.isFolder ? Theme.colors.accent : Theme.colors.textSecondary
                    }
                    Text {
                        anchors.left: glyph.right
                        anchors.leftMargin: 10
                        anchors.right: size.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.name
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font.pixelSize: 13
                        color: Theme.colors.textPrimary
                    }
                    Text {
                        id: size
                        objectName: "file-dialog-size"
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.sizeText
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: Theme.colors.textMuted
                    }
                    HoverHandler { id: hover }
                    TapHandler {
                        onTapped: (point, button) =>
                            picker.activate(entry.index, (point.modifiers & Qt.ControlModifier) !== 0)
                        onDoubleTapped: {
                            if (!entry.isFolder)
                                dialog.accept()
                        }
                    }
                }
            }
            Text {
                objectName: "file-dialog-empty"
                anchors.centerIn: parent
                visible: entries.count === 0
                text: picker.error !== "" ? picker.error : "Здесь ничего нет"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Theme.colors.textMuted
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: "Фильтр:"
                font.pixelSize: 13
                color: Theme.colors.textSecondary
            }
            // One choice per filter; the chosen one is filled. A long one
            // (every extension it takes) is shortened to the dialog's width.
            Flow {
                id: filterChoices
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: picker.filters
                    Rectangle {
                        id: choice
                        required property int index
                        required property string modelData
                        objectName: "file-dialog-filter-" + index
                        readonly property bool chosen: picker.filterIndex === index
                        width: Math.min(choiceText.implicitWidth + 20, filterChoices.width)
                        height: 28
                        radius: 8
                        color: chosen ? Theme.tokens.listSelected
                             : choiceHover.hovered ? Theme.tokens.listHover : "transparent"
                        border.width: 1
                        border.color: Theme.colors.border
                        Text {
                            id: choiceText
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, choice.width - 20)
                            text: choice.modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            color: choice.chosen ? Theme.colors.textPrimary : Theme.colors.textSecondary
                        }
                        HoverHandler { id: choiceHover }
                        TapHandler { onTapped: picker.filterIndex = choice.index }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            FlatButton {
                objectName: "file-dialog-cancel"
                Layout.preferredWidth: 120
                label: "Отмена"
                onPressedAction: dialog.reject()
            }
            FlatButton {
                objectName: "file-dialog-open"
                Layout.preferredWidth: 120
                label: "Открыть"
                hasOnPressed: picker.selectedCount > 0
                backgroundColor: Theme.colors.accent
                foregroundColor: Theme.colors.onAccent
                onPressedAction: dialog.accept()
            }
        }
    }
}
