import QtQuick

// The AppScrollbar of `flickable`, made the first time its content is taller
// than the view: a page that fits never loads the controls library for it.
Item {
    id: holder
    required property Flickable flickable
    readonly property bool needed: flickable.height > 0
                                   && flickable.contentHeight > flickable.height
    property Item bar: null

    visible: false

    function make() {
        if (needed && bar === null)
            bar = Qt.createComponent("AppScrollbarFor.qml").createObject(flickable,
                                                                           { flickable: flickable });
    }
    // Checked once the page has settled: while it is being built its content
    // can outgrow a view that has no height yet.
    onNeededChanged: Qt.callLater(make)
    Component.onCompleted: Qt.callLater(make)
}
