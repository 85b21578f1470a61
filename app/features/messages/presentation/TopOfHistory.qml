import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The top of the transcript: a spinner while older pages load, a small gap
// while older history exists, else "Начало переписки" (or why the history
// stops short of it).
Item {
    id: top
    property bool loadingOlder: false
    property bool hasOlder: false
    // Why no older history is loaded though some may exist; empty for none.
    property string cutNotice: ""
    // An open thread's root message once read ({authorName, text, deleted}),
    // quoted above the history; empty for none.
    property var threadRoot: ({})
    signal openThreadRoot()
    // At the very top the root card stands in for "Начало переписки".
    readonly property bool showsRoot: !loadingOlder && !hasOlder && cutNotice === ""
                                      && threadRoot !== null
                                      && threadRoot !== undefined
                                      && threadRoot.deleted !== undefined
    objectName: "top-of-history"
    implicitHeight: showsRoot ? rootCard.implicitHeight
                              : top.loadingOlder ? 44 : top.hasOlder ? 24 : 40
    // Outside threads the root card's text stays empty: it would make every
    // step of the list's scrolling walk into it.
    Component.onCompleted: TextViewport.settle(top)

    ThreadRootCard {
        id: rootCard
        // The root sits above the thread's oldest reply.
        visible: top.showsRoot
        width: top.width
        authorName: top.threadRoot.authorName || ""
        text: top.threadRoot.text || ""
        deleted: top.threadRoot.deleted === true
        onOpenRoot: top.openThreadRoot()
    }

    ProgressRing {
        objectName: "older-history-spinner"
        visible: top.loadingOlder
        anchors.centerIn: parent
        width: 20
        height: 20
        strokeWidth: 2
        color: Theme.colors.accent
    }
    Text {
        objectName: "older-history-cut"
        visible: !top.loadingOlder && !top.hasOlder && top.cutNotice !== ""
        anchors.centerIn: parent
        width: Math.min(implicitWidth, top.width - 32)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: top.cutNotice
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Theme.colors.textSecondary
    }
    Text {
        objectName: "start-of-conversation"
        visible: !top.loadingOlder && !top.hasOlder && !top.showsRoot && top.cutNotice === ""
        anchors.centerIn: parent
        text: "Начало переписки"
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Theme.colors.textMuted
    }
}
