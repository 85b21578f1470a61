import QtQuick

MarkPill {
    label: "Гость"
}
