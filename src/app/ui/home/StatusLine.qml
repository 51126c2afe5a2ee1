import QtQuick
import Tovar

// The one status text and the number of visible servers.
Item {
    id: line
    objectName: "statusLine"
    implicitHeight: Math.max(text.implicitHeight, count.implicitHeight)

    Text {
        id: text
        objectName: "statusText"
        anchors.left: parent.left
        anchors.right: count.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: AppState.statusLine
        color: AppState.statusLineIsError ? Theme.danger : Theme.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 13
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    Text {
        id: count
        objectName: "visibleCount"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: AppState.visibleCountLabel
        color: Theme.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
}
