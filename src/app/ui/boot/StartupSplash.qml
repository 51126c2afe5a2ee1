import QtQuick
import Tovar

// Shown while the library opens its storage.
Rectangle {
    id: root
    objectName: "startupSplash"
    color: Brand.backgroundColor

    Column {
        anchors.centerIn: parent
        spacing: 24

        Text {
            objectName: "productName"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Brand.displayName
            color: Brand.textColor
            font.family: Theme.fontFamily
            font.pixelSize: 40
            font.weight: Font.Black
            font.letterSpacing: 1.5
        }

        ProgressRing {
            objectName: "progressRing"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 28
            color: Brand.accentColor
            trackColor: Brand.surfaceAltColor
        }
    }
}
