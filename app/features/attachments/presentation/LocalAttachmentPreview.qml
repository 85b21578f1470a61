import QtQuick
import Velmorix.Attachments

// A picture from the local disk, scaled to cover its box; `fallback` is
// shown instead when the file cannot be read or decoded.
Item {
    id: preview
    property string path
    property Component fallback
    property real radius: 0
    readonly property bool failed: image.status === CoverImage.Failed

    CoverImage {
        id: image
        objectName: "local-attachment-preview"
        anchors.fill: parent
        localPath: preview.path
        radius: preview.radius
    }
    Loader {
        anchors.fill: parent
        active: preview.failed && preview.fallback !== null
        sourceComponent: preview.fallback
    }
}
