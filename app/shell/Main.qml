import QtQuick
import QtQuick.Window

Window {
    id: root
    width: 1200
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Velmorix"
    color: "#0f1115"
}
