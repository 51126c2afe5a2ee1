import QtQuick

// Makes its item the first time it is wanted and keeps it after, so what is
// not needed at start costs nothing and what was shown keeps its state.
Loader {
    property bool wanted: false
    active: false
    onWantedChanged: if (wanted) active = true
    Component.onCompleted: if (wanted) active = true
}
