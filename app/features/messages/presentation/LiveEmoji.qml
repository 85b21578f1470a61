import QtQuick
import Velmorix.Theme
import Velmorix.Messages

// A single large emoji that plays its animation once when a freshly arrived
// message first comes into view, and again on a click; otherwise it rests on
// its last frame. The glyph stays without an animation, when the animation
// fails to load, and under reduced motion.
Item {
    id: root
    property string emoji
    property real size: 68
    // Answers once per message whether it has just arrived.
    property var freshArrival: null
    property color color: "white"

    objectName: "live-emoji"
    implicitWidth: glyph.visible ? glyph.implicitWidth : size
    implicitHeight: glyph.visible ? glyph.implicitHeight : size
    readonly property bool playing: player.item ? player.item.playing : false
    readonly property bool showsAnimation: emojiState.animated && player.status === Loader.Ready
                                           && player.item.status !== 3 /* Error */

    LiveEmojiState {
        id: emojiState
        emoji: root.emoji
        reducedMotion: Theme.reducedMotion
        freshArrival: root.freshArrival
        onPlayFromStart: if (player.item) player.item.playFromStart()
        onRestAtEnd: if (player.item) player.item.restAtEnd()
    }

    // The scrolling view around the emoji, whose moves are watched.
    readonly property Item viewport: {
        for (let item = root.parent; item; item = item.parent) {
            if (item instanceof Flickable)
                return item
        }
        return null
    }
    // In view: wholly inside the viewport, within a pixel.
    function visibleNow() {
        if (!root.visible || !root.Window.window)
            return false
        if (!root.viewport)
            return true
        const top = root.mapToItem(root.viewport, 0, 0).y
        return top >= -1 && top + root.height <= root.viewport.height + 1
    }
    function check() {
        emojiState.geometryChanged(visibleNow(), root.playing)
    }
    Connections {
        target: root.viewport
        function onContentYChanged() { root.check() }
        function onHeightChanged() { root.check() }
    }
    Timer {
        // After the first frame, once the row has its place.
        interval: 0
        running: true
        onTriggered: root.check()
    }

    Loader {
        id: player
        objectName: "live-emoji-player"
        active: emojiState.animated
        source: "LiveEmojiPlayer.qml"
        onLoaded: {
            item.size = Qt.binding(() => root.size)
            item.source = emojiState.source
            item.statusChanged.connect(() => {
                if (item.status === 2 /* Ready */)
                    emojiState.loaded(root.visibleNow(), root.playing)
            })
            if (item.status === 2)
                emojiState.loaded(root.visibleNow(), root.playing)
        }
        visible: root.showsAnimation
    }
    Text {
        id: glyph
        objectName: "message-text"
        visible: !root.showsAnimation
        text: root.emoji.trim()
        textFormat: Text.PlainText
        font.pixelSize: root.size
        lineHeight: 1.2
        color: root.color
    }
    TapHandler {
        // Over the whole square, not the player's unscaled box.
        target: null
        onTapped: emojiState.tapped()
    }
}
