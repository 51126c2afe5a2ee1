import QtQuick
import Tovar

// A row of the home menu: icon, title, subtitle and a chevron.
Item {
    id: tile
    property string icon
    property string title
    property string subtitle
    signal tapped()

    activeFocusOnTab: true
    Keys.onSpacePressed: tile.tapped()
    Keys.onReturnPressed: tile.tapped()
    Keys.onEnterPressed: tile.tapped()
    Accessible.role: Accessible.MenuItem
    Accessible.name: tile.title
    Accessible.focusable: true
    Accessible.onPressAction: tile.tapped()
    Accessible.description: tile.subtitle
    FocusRing { targetRadius: 14 }

    implicitHeight: 64

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: tap.pressed ? Theme.splash : (tap.containsMouse ? Theme.highlight : "transparent")
    }
    Rectangle {
        id: badge
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: 12
        color: Theme.alpha(Theme.accent, 0.13)
        ScreenIcon {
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
            objectName: "tileSubtitle"
            width: parent.width
            text: tile.subtitle
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 13
            elide: Text.ElideRight
        }
    }
    AppIcon {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        name: "chevronRight"
        color: Theme.textMuted
    }
    MouseArea {
        id: tap
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.tapped()
    }
}
