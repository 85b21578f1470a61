import QtQuick
import Qt.labs.lottieqt

// The Lottie player of a large emoji, apart so that a missing player plugin
// only leaves the static glyph.
LottieAnimation {
    id: player
    // The player draws at the animation's own size: scaled into the square.
    property real size: 68
    property bool playing: false
    // The player sizes itself to the animation once loaded.
    transformOrigin: Item.TopLeft
    scale: width > 0 ? size / Math.max(width, height) : 1
    autoPlay: false
    loops: 1
    quality: LottieAnimation.HighQuality
    onFinished: playing = false

    function playFromStart() {
        playing = true
        gotoAndPlay(startFrame)
    }
    function restAtEnd() {
        playing = false
        gotoAndStop(endFrame)
    }
}
