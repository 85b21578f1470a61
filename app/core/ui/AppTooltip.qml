import QtQuick

// The kit's tooltip: above the target after the pointer rests 2 s, hidden
// as soon as it leaves. Put it inside the target and bind `shown`. The popup
// is made the first time it is wanted: most never are, and a screen whose
// buttons nobody has pointed at does not load the controls library for them.
Item {
    id: tip
    property string text
    property bool shown: false
    property int delay: 2000
    readonly property bool wanted: shown && text.length > 0

    // Takes no place in rows and layouts.
    visible: false

    LoadWhenWanted {
        wanted: tip.wanted
        url: "AppTooltipPopup.qml"
        initialProperties: ({ tip: tip })
    }
}
