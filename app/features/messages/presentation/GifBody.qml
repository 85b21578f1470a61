import QtQuick
import Velmorix.Theme

// A GIF message: the animation from its media address (web addresses only;
// anything else shows the description), the provider's credit in a corner.
Item {
    id: body
    // {assetId, mediaUrl, description, label, width, height}
    property var gif: ({})

    objectName: "gif-body"
    width: gif.width ?? 262.5
    height: gif.height ?? 175

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surfaceRaised
    }
    AnimatedImage {
        id: image
        objectName: "gif-image-" + (body.gif.assetId ?? "")
        anchors.fill: parent
        source: body.gif.mediaUrl ?? ""
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        cache: false
        Accessible.role: Accessible.Graphic
        Accessible.name: body.gif.description ?? ""
    }
    Rectangle {
        // Gone: no usable address, or the load failed.
        objectName: "gif-unavailable"
        visible: image.status === Image.Error || image.source.toString() === ""
        anchors.fill: parent
        color: Theme.colors.surfaceRaised
        Text {
            anchors.fill: parent
            anchors.margins: 16
            text: body.gif.description ?? ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 3
            font.pixelSize: 13
            lineHeight: 1.35
            color: Theme.colors.textSecondary
        }
    }
    Rectangle {
        objectName: "gif-credit"
        visible: (body.gif.label ?? "") !== ""
        x: 6
        y: parent.height - height - 6
        width: mark.width + 10
        height: mark.height + 6
        radius: 6
        color: Qt.rgba(0, 0, 0, 0x8C / 255)
        Image {
            id: mark
            objectName: "gif-attribution"
            x: 5
            y: 3
            height: 11
            width: 44
            sourceSize.height: 22
            source: "qrc:/Velmorix/Messages/assets/branding/klipy-watermark.svg"
            Accessible.role: Accessible.Graphic
            Accessible.name: body.gif.label ?? ""
        }
    }
}
