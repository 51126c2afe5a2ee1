import QtQuick
import QtQuick.Window
import Tovar

Window {
    id: window
    objectName: "mainWindow"
    title: Brand.displayName
    width: 1120
    height: 760
    minimumWidth: 640
    minimumHeight: 480
    visible: true
    color: Brand.backgroundColor

    StartupSplash {
        anchors.fill: parent
    }
}
