import QtQuick
import Tovar

// A floating bar at the bottom that shows a transient message while it lasts.
Rectangle {
    id: bar
    property TransientMessage message: null
    readonly property bool shown: message !== null && message.shown
    property color fill: Theme.surfaceAlt
    property color textColor: Theme.text
    property color borderColor: Theme.outline

    objectName: "snackBar"
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    width: Math.min(label.implicitWidth + 40, parent ? parent.width - 32 : 480)
    height: label.implicitHeight + 28
    radius: Theme.snackBarRadius
    color: fill
    border.width: 1
    border.color: borderColor
    visible: opacity > 0
    opacity: shown ? 1 : 0
    z: 100
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Text {
        id: label
        objectName: "snackText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, bar.width - 40)
        text: bar.message ? bar.message.text : ""
        color: bar.textColor
        font.family: Theme.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
}
