import QtQuick
import Tovar

// The three modes side by side; Tab reaches each, Left/Right move, Space or Enter picks.
Rectangle {
    id: bar
    objectName: "modeSegments"
    implicitHeight: 40
    radius: 12
    color: Theme.surfaceAlt
    border.width: 1
    border.color: Theme.controlBorder

    Row {
        id: row
        anchors.fill: parent
        anchors.margins: 3
        Repeater {
            id: segments
            model: AppState.kestoPass.modes
            Rectangle {
                id: seg
                objectName: "mode_" + modelData.name
                readonly property bool current: modelData.name === AppState.kestoPass.mode
                width: row.width / 3
                height: row.height
                radius: 9
                color: current ? Theme.accentStrong : "transparent"
                border.width: activeFocus ? 2 : 0
                border.color: current ? Theme.onAccent : Theme.accent
                activeFocusOnTab: true
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checked: current
                Text {
                    objectName: "modeText"
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 4
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: modelData.label
                    elide: Text.ElideRight
                    color: seg.current ? Theme.onAccent : Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Bold
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: AppState.setKestoPassModeByName(modelData.name)
                }
                Keys.onSpacePressed: AppState.setKestoPassModeByName(modelData.name)
                Keys.onReturnPressed: AppState.setKestoPassModeByName(modelData.name)
                Keys.onLeftPressed: if (index > 0) segments.itemAt(index - 1).forceActiveFocus()
                Keys.onRightPressed: if (index < segments.count - 1) segments.itemAt(index + 1).forceActiveFocus()
            }
        }
    }
}
