import QtQuick

// Loads `url` with `initialProperties` the first time `wanted` holds and keeps
// what it loaded: parts that most runs never show cost nothing until then.
Loader {
    property bool wanted: false
    property url url
    property var initialProperties: ({})

    function make() {
        if (wanted && status === Loader.Null)
            setSource(url, initialProperties);
    }
    onWantedChanged: make()
    Component.onCompleted: make()
}
