import QtQuick
import Tovar

// A tappable card row: icon badge, title, a muted line and a chevron.
SurfaceCard {
    id: tile
    property string icon
    property string title
    property string line

    tappable: true
    Accessible.name: title
    Accessible.description: line
    padding: 14
    implicitHeight: 72

    Rectangle {
        id: badge
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: 12
        color: Theme.alpha(Theme.accent, 0.13)
        AccountIcon {
            anchors.centerIn: parent
            width: 20
            height: 20
            name: tile.icon
            color: Theme.accent
        }
    }
    Column {
        anchors.left: badge.right
        anchors.leftMargin: 14
        anchors.right: chevron.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "tileTitle"
            width: parent.width
            text: tile.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.weight: Font.Bold
            elide: Text.ElideRight
        }
        Text {
            objectName: "tileLine"
            width: parent.width
            text: tile.line
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 13
            elide: Text.ElideRight
        }
    }
    AppIcon {
        id: chevron
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        name: "chevronRight"
        color: Theme.textMuted
    }
}
