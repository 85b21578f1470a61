import QtQuick
import QtQuick.Window
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Shell

// The application window: the start-up screen until the stored session is
// known, then the page of the router's current location, with the toast host
// above every page.
Window {
    id: root
    width: 1200
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Velmorix"
    color: Theme.colors.background

    // Where each route's page comes from (screen tests put stand-ins here).
    property var pageSources: ({
        "startup": "qrc:/Velmorix/Auth/StartupScreen.qml",
        "login": "qrc:/Velmorix/Auth/LoginScreen.qml",
        "workspace": "qrc:/Velmorix/Workspace/WorkspaceOnboarding.qml",
        "workspace-create": "qrc:/Velmorix/Workspace/WorkspaceCreationScreen.qml"
    })
    // The signed-in screen and the file picker load from their own files when
    // first shown, so that the first page does not wait for their modules.
    readonly property url homePage: "qrc:/Velmorix/Shell/HomePage.qml"
    readonly property url fileDialogPage: "qrc:/Velmorix/Attachments/AttachmentFileDialog.qml"

    readonly property bool starting: AppState.authState === "AuthUnknown"
    readonly property string pageName: starting ? "startup" : AppState.router.routeName

    // While the server confirms a returning user's stored session the window
    // mostly waits: the home screen's modules compile meanwhile on the
    // loader thread. Nothing of the screen is created before someone is in.
    property Component homeAhead: null
    readonly property bool confirmingSession: AppState.confirmingStoredSession
    onConfirmingSessionChanged: compileHomeAhead()

    function compileHomeAhead() {
        if (confirmingSession && homeAhead === null)
            homeAhead = Qt.createComponent(homePage, Component.Asynchronous);
    }

    // The two layers made after the first frame (below) are read on the
    // loader thread before the home screen's modules queue there: made
    // while that compile runs, they would wait for all of it, and the
    // server's answer on the stored session with them.
    readonly property url rootPagesLayer: "qrc:/Velmorix/Ui/RootPagesLayer.qml"
    readonly property url toastLayer: "qrc:/Velmorix/Ui/AppToastHost.qml"
    property var layersAhead: []

    function showPage() {
        if (!starting)
            homeAhead = null;
        if (pageName === "home") {
            page.setSource(homePage, {});
            return;
        }
        const properties = {};
        if (pageName === "login" || pageName === "workspace")
            properties.auth = AppState.auth;
        if (pageName === "workspace" || pageName === "workspace-create")
            properties.workspaces = AppState.workspaces;
        page.setSource(pageSources[pageName] || "", properties);
    }

    onPageNameChanged: showPage()
    Component.onCompleted: {
        layersAhead = [Qt.createComponent(rootPagesLayer, Component.Asynchronous),
                       Qt.createComponent(toastLayer, Component.Asynchronous)];
        compileHomeAhead();
        showPage();
    }

    // Every page, the start-up screen included, is wrapped alike: the
    // palette's background below it and the two invitation offers above it.
    // The GIF store's scope joins here with the GIF store.
    Rectangle {
        objectName: "page-background"
        anchors.fill: parent
        // Drawn with the smooth colour pipeline that the rounded boxes of the
        // first screen need anyway: one pipeline less to compile before the
        // first frame.
        antialiasing: true
        color: Theme.colors.background
    }

    Loader {
        id: page
        objectName: "page"
        anchors.fill: parent
        focus: true
    }

    // Workspace invitation offer over the invitation inbox; while shown it
    // takes every input. Both offers are made when their inbox first shows
    // something: most starts have no invitation, and the first page should
    // not wait for them.
    LoadWhenWanted {
        objectName: "invite-offer-layer"
        anchors.fill: parent
        wanted: AppState.inviteInbox.shown && AppState.inviteInbox.phase !== "idle"
        url: "qrc:/Velmorix/Workspace/InviteOffer.qml"
        initialProperties: ({ inbox: AppState.inviteInbox })
    }

    // Group invitation offer over the chat invitation inbox, above
    // everything; while shown it takes every input.
    LoadWhenWanted {
        objectName: "chat-invite-offer"
        anchors.fill: parent
        wanted: AppState.chatInvites.shown && AppState.chatInvites.phase !== "idle"
        url: "qrc:/Velmorix/Chats/ChatInviteOffer.qml"
        initialProperties: ({ inbox: AppState.chatInvites })
    }

    Connections {
        target: page.item
        ignoreUnknownSignals: true
        function onCreateRequested() { AppState.router.push("/workspace/create"); }
        function onBackRequested() { AppState.router.pop(); }
    }

    // The file picker where no portal answers. Made on the first request, so
    // that a start never loads the dialogs.
    Loader {
        id: fileDialog
        objectName: "file-dialog-host"
        active: false
    }

    Connections {
        target: AppState.fileDialog
        enabled: !fileDialog.active
        function onOpenRequested(title: string, nameFilters: list<string>) {
            fileDialog.setSource(root.fileDialogPage, { bridge: AppState.fileDialog });
            fileDialog.active = true;
            fileDialog.item.openFor(title, nameFilters);
        }
    }

    // The layers below show nothing on a first screen: they are made once
    // the window has shown its first frame, so that it does not wait for
    // them (nor for the modules they import).
    FirstFrameGate {
        id: firstFrame
    }

    // Full-window pages that screens open over everything (viewers,
    // editors, pickers); each answers a value when it closes. Pages opened
    // before the layer is made are shown when it is.
    LoadWhenWanted {
        objectName: "root-pages-layer"
        anchors.fill: parent
        z: 5
        wanted: firstFrame.passed
        url: root.rootPagesLayer
    }

    // Toasts appear only once the start-up screen is gone; one shown before
    // the host is made appears when it is.
    LoadWhenWanted {
        objectName: "toast-layer"
        anchors.fill: parent
        z: 10
        visible: !root.starting
        wanted: firstFrame.passed
        url: root.toastLayer
    }
}
