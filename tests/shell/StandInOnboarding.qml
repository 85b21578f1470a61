StandInPage {
    objectName: "onboarding-page"
    label: "Нет пространства"
    property var auth
    property var workspaces
    signal createRequested()
}
