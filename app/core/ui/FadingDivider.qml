import QtQuick
import Velmorix.Theme

// A 1-pixel separator that fades out at both ends.
Rectangle {
    implicitHeight: 1
    height: 1
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0.0; color: "transparent" }
        GradientStop { position: 0.5; color: Theme.colors.border }
        GradientStop { position: 1.0; color: "transparent" }
    }
}
