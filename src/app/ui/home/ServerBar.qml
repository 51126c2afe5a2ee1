import QtQuick
import Tovar

// The dial target and the fixed / automatic assignment pills.
Rectangle {
    id: bar
    objectName: "serverBar"
    implicitHeight: 56
    radius: 16
    color: Theme.surface
    border.width: 1
    border.color: Theme.outline

    Text {
        objectName: "dialTarget"
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.right: pills.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: AppState.connection.dialTargetLabel
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: "접속할 서버: " + text
    }
    Row {
        id: pills
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        AssignPill {
            objectName: "fixedPill"
            label: "서버 고정"
            selected: AppState.serverList.assignMode === "fixed"
            // Already fixed: nothing to do.
            enabled: !selected
            onTapped: AppState.setAssignModeByName("fixed")
        }
        AssignPill {
            objectName: "autoPill"
            label: "서버 자동"
            selected: AppState.serverList.assignMode === "auto"
            // A second tap moves the connection to another machine.
            onTapped: AppState.setAssignModeByName("auto")
        }
    }
}
