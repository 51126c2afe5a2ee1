import QtQuick
import QtQuick.Controls.Basic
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
            font.pixelSize: 40
            font.weight: Font.Black
            font.letterSpacing: 1.5
        }

        BusyIndicator {
            objectName: "progressRing"
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: 28
            implicitHeight: 28
            running: true
            palette.dark: Brand.accentColor
        }
    }
}
