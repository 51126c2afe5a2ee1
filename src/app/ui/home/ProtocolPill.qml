import QtQuick
import Tovar

// A server tab: icon and label, tinted with its colour when selected.
Rectangle {
    id: pill
    property string label
    property string icon
    property color tone: Theme.accent
    property bool selected: false
    signal tapped()

    activeFocusOnTab: true
    Keys.onSpacePressed: pill.tapped()
    Keys.onReturnPressed: pill.tapped()
    Keys.onEnterPressed: pill.tapped()
    Accessible.role: Accessible.PageTab
    Accessible.name: pill.label
    Accessible.focusable: true
    Accessible.onPressAction: pill.tapped()
    Accessible.selected: pill.selected
    FocusRing { targetRadius: pill.radius }

    implicitHeight: 38
    radius: 12
    color: Theme.alpha(tone, selected ? 0.16 : 0.04)
    border.width: selected ? 1.4 : 1
    border.color: Theme.alpha(tone, selected ? 0.85 : 0.30)
    Behavior on color { ColorAnimation { duration: 150 } }
    Behavior on border.color { ColorAnimation { duration: 150 } }

    Row {
        anchors.centerIn: parent
        spacing: 6
        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            name: pill.icon
            color: pill.selected ? pill.tone : Theme.textMuted
        }
        Text {
            objectName: "tabLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.label
            color: pill.selected ? pill.tone : Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: pill.selected ? Font.Bold : Font.Medium
            maximumLineCount: 1
            Behavior on color { ColorAnimation { duration: 150 } }
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: pill.tapped()
    }
}
