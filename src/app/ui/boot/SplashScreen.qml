import QtQuick
import Tovar

// Shown while the controller boots.
Rectangle {
    id: root
    objectName: "splashScreen"
    color: Brand.backgroundColor

    Column {
        anchors.centerIn: parent
        spacing: 14

        BrandMark {
            objectName: "brandMark"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 78
            height: 78
        }
        Text {
            objectName: "productName"
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 6
            text: Brand.displayName
            color: Brand.textColor
            font.family: Theme.fontFamily
            font.pixelSize: 32
            font.weight: Font.Black
            font.letterSpacing: 1.2
        }
        Text {
            objectName: "tagline"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Brand.tagline
            color: Brand.textMutedColor
            font.family: Theme.fontFamily
            font.pixelSize: 15
        }
        Item { width: 1; height: 10 }
        ProgressRing {
            objectName: "progressRing"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 24
            color: Brand.accentColor
            trackColor: Brand.surfaceAltColor
        }
    }
}
