import QtQuick
import Tovar

// A page whose content is still to come: the frame with its title and a note.
PageScaffold {
    id: page
    Text {
        objectName: "pendingNote"
        anchors.top: parent.top
        anchors.topMargin: page.embedded ? 0 : 28
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.contentWidth
        text: "이 화면은 준비 중입니다."
        color: Theme.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
}
