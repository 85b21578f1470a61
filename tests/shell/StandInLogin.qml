StandInPage {
    objectName: "login-page"
    label: "Вход"
    property var auth
}
