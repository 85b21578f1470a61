import QtQuick
import Velmorix.Attachments

// One attachment of a mixed album; the attachment body handles its own
// taps, the row only its menu.
Item {
    id: row
    // {id, attachment}
    property var item: ({})
    property bool own: false
    signal menuRequested(var position)

    objectName: "album-row-" + (item.id ?? "")
    height: body.height + 4

    AttachmentBody {
        id: body
        y: 2
        attachment: row.item.attachment
        isMine: row.own
    }
    // The row's own reaction counters go under the body.

    TapHandler {
        acceptedButtons: Qt.LeftButton
        onLongPressed: row.menuRequested(null)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => row.menuRequested(eventPoint.scenePosition)
    }
}
