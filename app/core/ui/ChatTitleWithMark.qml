import QtQuick
import Velmorix.Ui

// A chat title, followed by the external-group mark for a group of another
// workspace. The title shrinks; the mark takes at most 0.45 of the row.
Item {
    id: row
    property Item title: null
    property bool external: false
    property string workspaceName
    property string markKey

    implicitHeight: Math.max(title ? title.implicitHeight : 0, external ? mark.implicitHeight : 0)
    implicitWidth: (title ? title.implicitWidth : 0) + (external ? 6 + mark.implicitWidth : 0)

    Item {
        id: titleSlot
        width: row.external
               ? Math.min(row.title ? row.title.implicitWidth : 0, row.width - mark.width - 6)
               : row.width
        height: row.height
        children: row.title ? [row.title] : []
        onWidthChanged: if (row.title) row.title.width = width
    }
    ExternalGroupMark {
        id: mark
        objectName: row.markKey
        visible: row.external
        workspaceName: row.workspaceName
        x: titleSlot.width + 6
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(naturalWidth, row.width * 0.45)
    }
}
