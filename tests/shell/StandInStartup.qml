StandInPage {
    objectName: "startup-page"
    label: "Запуск"
}
