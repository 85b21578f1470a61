import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats

// "Редактировать группу": photo, title and description. Sends nothing but
// the photo upload; "Сохранить" answers the trimmed texts with the uploaded
// picture's id ("" for none) and the removal through `saved`, every other
// way out answers nothing.
AppModal {
    id: dialog
    objectName: "edit-channel-dialog"
    property string currentTitle
    property string currentDescription
    // An AvatarUploaderHandle; without one there is no photo section.
    property QtObject uploader: null
    readonly property alias photo: photoState
    signal saved(string title, string description, string avatarAttachmentId, bool removeAvatar)

    readonly property bool canSave: titleField.text.trim().length > 0 && !photoState.uploading

    function showWith(title, description, photoUrl) {
        currentTitle = title;
        currentDescription = description;
        titleField.text = title;
        descriptionField.text = description;
        photoState.open(photoUrl || "");
        open();
        titleField.forceActiveFocus();
    }

    heading: "Редактировать группу"
    maxWidth: 460
    onClosed: photoState.close()

    EditChannelDialogState {
        id: photoState
        uploader: dialog.uploader
    }

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 12

        Text {
            visible: photoState.offersPhoto
            text: "Фото группы"
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.colors.textSecondary
        }
        Rectangle {
            objectName: "edit-channel-photo"
            visible: photoState.offersPhoto
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            implicitHeight: photoRow.implicitHeight + 24
            radius: 12
            color: "transparent"
            border.color: Theme.colors.border
            RowLayout {
                id: photoRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12
                AuthenticatedAvatar {
                    size: 48
                    address: photoState.shownPhotoUrl
                    displayName: dialog.currentTitle
                    fallbackColour: "#4F7BD9"
                    ready: photoState.uploadedId !== ""
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        objectName: "edit-channel-photo-line"
                        Layout.fillWidth: true
                        text: photoState.photoLine
                        wrapMode: Text.WordWrap
                        font.pixelSize: 11
                        color: photoState.photoLineIsError ? Theme.colors.danger
                                                           : Theme.colors.textMuted
                    }
                    RowLayout {
                        spacing: 12
                        Item {
                            objectName: "edit-channel-photo-change"
                            implicitWidth: changeRow.implicitWidth
                            implicitHeight: 24
                            Row {
                                id: changeRow
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 6
                                ProgressRing {
                                    visible: photoState.uploading
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 12
                                    height: 12
                                    color: Theme.colors.accent
                                }
                                LucideIcon {
                                    visible: !photoState.uploading
                                    anchors.verticalCenter: parent.verticalCenter
                                    codePoint: 0xE064
                                    size: 14
                                    color: Theme.colors.accent
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: photoState.uploading ? "Загружается…" : "Изменить фото"
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                    color: photoState.uploading ? Theme.colors.textMuted
                                                                : Theme.colors.accent
                                }
                            }
                            HoverHandler {
                                cursorShape: photoState.uploading ? Qt.ArrowCursor
                                                                  : Qt.PointingHandCursor
                            }
                            TapHandler { onTapped: photoState.pickPhoto() }
                        }
                        Item {
                            objectName: "edit-channel-photo-remove"
                            visible: photoState.hasPhoto && !photoState.uploading
                            implicitWidth: removeLabel.implicitWidth
                            implicitHeight: 24
                            Text {
                                id: removeLabel
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Удалить"
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                color: Theme.colors.danger
                            }
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                            TapHandler { onTapped: photoState.removePhoto() }
                        }
                    }
                }
            }
        }
        Text {
            text: "Название группы"
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.colors.textSecondary
        }
        TextFieldControl {
            id: titleField
            objectName: "edit-channel-title"
            Layout.fillWidth: true
            hint: "Название группы"
            formatters: [ CodePointLimit { maximum: 100 } ]
        }
        Text {
            text: "Описание"
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.colors.textSecondary
        }
        // Three to five lines; the limit never cuts a character in two.
        TextFormFieldControl {
            id: descriptionField
            Layout.fillWidth: true
            fieldKey: "edit-channel-description"
            hint: "Расскажите, о чём эта группа"
            maximumLines: 5
            CodePointLimit { id: descriptionLimit; maximum: 500 }
            Component.onCompleted: input.Layout.minimumHeight = 14 * 1.45 * 3 + 24
            onEdited: (text) => {
                const value = descriptionLimit.format(text, input.cursorPosition, input.cursorPosition);
                if (value.text !== text) {
                    input.text = value.text;
                    input.cursorPosition = value.selectionEnd;
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            FlatButton {
                objectName: "edit-channel-cancel"
                Layout.fillWidth: true
                label: "Отмена"
                backgroundColor: Theme.colors.controlFill
                foregroundColor: Theme.colors.textPrimary
                onPressedAction: dialog.close()
            }
            FlatButton {
                objectName: "edit-channel-save"
                Layout.fillWidth: true
                label: "Сохранить"
                hasOnPressed: dialog.canSave
                backgroundColor: Theme.colors.accent
                foregroundColor: Theme.colors.onAccent
                onPressedAction: {
                    const title = titleField.text.trim();
                    const description = descriptionField.text.trim();
                    const picture = photoState.uploadedId;
                    const removed = photoState.removed;
                    dialog.close();
                    dialog.saved(title, description, picture, removed);
                }
            }
        }
    }
}
