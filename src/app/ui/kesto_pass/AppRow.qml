import QtQuick
import Tovar

// One desktop app: its icon (or its initial), its name and a check box.
Rectangle {
    id: row
    property var app
    property bool current: false
    signal toggled()

    height: 52
    radius: 10
    color: current && ListView.view && ListView.view.activeFocus ? Theme.alpha(Theme.accent, 0.12)
                                                                 : (area.containsMouse ? Theme.alpha(Theme.text, 0.05) : "transparent")
    Accessible.role: Accessible.CheckBox
    Accessible.name: app.label
    Accessible.checked: app.checked

    Rectangle {
        id: iconBox
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        radius: 8
        color: image.status === Image.Ready ? "transparent" : Theme.alpha(Theme.accent, 0.16)
        Image {
            id: image
            objectName: "appIcon"
            anchors.fill: parent
            visible: status === Image.Ready
            source: row.app.icon.length > 0 ? "file://" + row.app.icon : ""
            sourceSize.width: 64
            sourceSize.height: 64
            fillMode: Image.PreserveAspectFit
            asynchronous: true
        }
        Text {
            anchors.centerIn: parent
            visible: image.status !== Image.Ready
            text: row.app.initial
            color: Theme.accentText
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.weight: Font.Bold
        }
    }
    Text {
        objectName: "appName"
        anchors.left: iconBox.right
        anchors.leftMargin: 12
        anchors.right: box.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: row.app.label
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 14
    }
    Rectangle {
        id: box
        objectName: "appCheck"
        readonly property bool checked: row.app.checked
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 22
        height: 22
        radius: 6
        color: checked ? Theme.accent : "transparent"
        border.width: 2
        border.color: checked ? Theme.accent : Theme.textMuted
        AppIcon {
            anchors.centerIn: parent
            width: 16
            height: 16
            visible: box.checked
            name: "check"
            color: Theme.onAccent
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.toggled()
    }
}
