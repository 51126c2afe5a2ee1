import QtQuick
import Tovar

// A status pill whose icon may be one of this page's own (the crossed-out globe).
Rectangle {
    id: pill
    property string label
    property color tone: Theme.accent
    property string icon: ""

    implicitWidth: row.implicitWidth + 20
    implicitHeight: 24
    radius: height / 2
    color: Theme.alpha(tone, 0.14)
    border.width: 1
    border.color: Theme.alpha(tone, 0.35)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        KestoPassIcon {
            objectName: "pillIcon"
            visible: pill.icon.length > 0
            name: pill.icon
            color: pill.tone
            width: 11
            height: 11
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "pillLabel"
            text: pill.label
            color: pill.tone
            font.family: Theme.fontFamily
            font.pixelSize: 11
            font.weight: Font.Bold
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
