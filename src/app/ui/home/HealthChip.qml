import QtQuick
import Tovar

// The server's health grade as a tinted label.
Rectangle {
    id: chip
    property string grade: "fair"
    readonly property color tone: Theme[ChipLabels.healthRole(grade)]

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: 8
    color: Theme.alpha(tone, 0.10)
    border.width: 1
    border.color: Theme.alpha(tone, 0.55)

    Text {
        id: label
        objectName: "healthLabel"
        anchors.centerIn: parent
        text: ChipLabels.healthLabel(chip.grade)
        color: chip.tone
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.Bold
    }
}
