import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments

// One attachment inside a message, chosen by type and by upload and scan
// state. `attachment` is the Attachment record; `isMine` draws the file row
// and notices in white for the accent bubble.
Item {
    id: body
    required property var attachment
    property bool isMine: false

    implicitWidth: shown.item ? shown.item.width : 0
    implicitHeight: shown.item ? shown.item.height : 0
    width: implicitWidth
    height: implicitHeight

    AttachmentBodyState {
        id: bodyState
        attachment: body.attachment
    }

    Loader {
        id: shown
        sourceComponent: {
            switch (bodyState.kind) {
            case AttachmentBodyState.Picture: return pictureView;
            case AttachmentBodyState.Video: return videoView;
            case AttachmentBodyState.Refused: return refusedView;
            case AttachmentBodyState.File: return fileView;
            default: return uploadingView;
            }
        }
    }

    Component {
        id: pictureView
        AttachmentPicture {
            objectName: "attachment-picture"
            attachment: body.attachment
        }
    }
    Component {
        id: videoView
        VideoAttachmentView {
            objectName: "attachment-video"
            attachment: body.attachment
        }
    }
    Component {
        id: refusedView
        AttachmentNotice {
            objectName: "attachment-refused"
            title: bodyState.fileName
            line: "Файл не прошёл проверку безопасности"
            tone: Theme.colors.danger
            titleColor: body.isMine ? "white" : Theme.colors.textPrimary
        }
    }
    Component {
        id: fileView
        AttachmentFileRow {
            objectName: "attachment-file"
            attachment: body.attachment
            isMine: body.isMine
        }
    }
    Component {
        id: uploadingView
        AttachmentNotice {
            objectName: "attachment-uploading"
            title: bodyState.fileName
            line: bodyState.uploadText
            progress: bodyState.uploadProgress
            tone: body.isMine ? "white" : Theme.colors.textMuted
            titleColor: body.isMine ? "white" : Theme.colors.textPrimary
        }
    }
}
