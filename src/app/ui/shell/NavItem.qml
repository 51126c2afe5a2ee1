import QtQuick
import Tovar

// One tab of the navigation bar; the whole area reacts to taps.
Item {
    id: item
    property string label
    property string icon
    property string selectedIcon
    property bool selected: false
    signal tapped()

    activeFocusOnTab: true
    Keys.onSpacePressed: item.tapped()
    Keys.onReturnPressed: item.tapped()
    Keys.onEnterPressed: item.tapped()
    Accessible.role: Accessible.PageTab
    Accessible.name: item.label
    Accessible.focusable: true
    Accessible.onPressAction: item.tapped()
    Accessible.selected: item.selected
    FocusRing { targetRadius: 14 }

    readonly property color tone: selected ? Theme.accent : Theme.textMuted

    Rectangle {
        objectName: "navHighlight"
        anchors.centerIn: parent
        width: Math.min(parent.width - 16, 132)
        height: parent.height - 14
        radius: 14
        color: item.selected ? Theme.alpha(Theme.accent, 0.13) : "transparent"
    }
    Column {
        anchors.centerIn: parent
        spacing: 3
        ScreenIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 22
            height: 22
            name: item.selected ? item.selectedIcon : item.icon
            color: item.tone
        }
        Text {
            objectName: "navLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: item.label
            color: item.tone
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: item.selected ? Font.Bold : Font.Medium
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: item.tapped()
    }
}
