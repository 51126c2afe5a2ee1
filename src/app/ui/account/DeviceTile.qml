import QtQuick
import Tovar

// One device session: icon, name (with the badge for this device), the
// family and age line, and the button that ends it.
SurfaceCard {
    id: tile
    property var row: ({})
    readonly property bool mine: row.mine === true
    property bool busy: false
    signal stopRequested()

    padding: 14
    implicitHeight: Math.max(72, info.implicitHeight + 2 * padding)
    border.color: mine ? Theme.alpha(Theme.accent, 0.45) : Theme.outline

    Rectangle {
        id: badge
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: 12
        color: tile.mine ? Theme.alpha(Theme.accent, 0.13) : Theme.surfaceAlt
        AccountIcon {
            objectName: "deviceIcon"
            anchors.centerIn: parent
            width: 20
            height: 20
            name: tile.mine ? "phone" : "device"
            color: tile.mine ? Theme.accent : Theme.textMuted
        }
    }
    Column {
        id: info
        anchors.left: badge.right
        anchors.leftMargin: 14
        anchors.right: stop.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Row {
            width: parent.width
            spacing: 8
            Text {
                objectName: "deviceName"
                width: Math.min(implicitWidth, parent.width - (thisBadge.visible ? thisBadge.width + 8 : 0))
                text: tile.row.name || ""
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.Bold
                elide: Text.ElideRight
            }
            Rectangle {
                id: thisBadge
                objectName: "thisDeviceBadge"
                visible: tile.mine
                anchors.verticalCenter: parent.verticalCenter
                width: badgeText.implicitWidth + 14
                height: 20
                radius: 10
                color: Theme.alpha(Theme.accent, 0.15)
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: "이 기기"
                    color: Theme.accentText
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.weight: Font.Bold
                }
            }
        }
        Text {
            objectName: "deviceDetail"
            width: parent.width
            text: tile.row.detail || ""
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
    TextButton {
        id: stop
        objectName: "forceStopButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        enabled: !tile.busy
        labelColor: Theme.danger
        text: "강제 종료"
        onClicked: tile.stopRequested()
    }
}
