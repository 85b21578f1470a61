StandInPage {
    objectName: "creation-page"
    label: "Новое пространство"
    property var workspaces
    signal backRequested()
}
