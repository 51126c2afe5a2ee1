import QtQuick
import Tovar

// The server's protocol as a small tinted tag.
Rectangle {
    id: chip
    property string protocol: "unknown"
    readonly property color tone: Theme[ChipLabels.protocolRole(protocol)]

    implicitWidth: row.implicitWidth + 10
    implicitHeight: 18
    radius: 5
    color: Theme.alpha(tone, 0.16)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        AppIcon {
            visible: ChipLabels.protocolHasBolt(chip.protocol)
            anchors.verticalCenter: parent.verticalCenter
            width: 11
            height: 11
            name: "bolt"
            color: chip.tone
        }
        Text {
            objectName: "protocolLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: ChipLabels.protocolLabel(chip.protocol)
            color: chip.tone
            font.family: Theme.fontFamily
            font.pixelSize: 11
            font.weight: Font.Bold
        }
    }
}
