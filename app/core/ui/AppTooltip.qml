import QtQuick

// The kit's tooltip: above the target after the pointer rests 2 s, hidden
// as soon as it leaves. Put it inside the target and bind `shown`. The popup
// is made the first time it is wanted: most never are, and a screen whose
// buttons nobody has pointed at does not load the controls library for them.
Item {
    id: tip
    property string text
    property bool shown: false
    // Bind to the target's press: a press hides the tooltip until the
    // pointer has left, so that it never lingers over the page or menu the
    // press opened.
    property bool pressed: false
    property int delay: 2000
    property bool dismissed: false
    readonly property bool wanted: shown && !dismissed && text.length > 0

    onPressedChanged: if (pressed) dismissed = true
    onShownChanged: if (!shown) dismissed = false

    // Takes no place in rows and layouts.
    visible: false

    LoadWhenWanted {
        wanted: tip.wanted
        url: "AppTooltipPopup.qml"
        initialProperties: ({ tip: tip })
    }
}
