import QtQuick
import Tovar

// A page whose content is still to come: its title (as a large title when
// embedded in the shell, else an app bar with a back arrow).
Rectangle {
    id: page
    property string title
    property string subtitle: ""
    property bool embedded: false
    signal back()

    color: Theme.background

    Rectangle {
        id: bar
        objectName: "appBar"
        visible: !page.embedded
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: visible ? 56 : 0
        color: Theme.background
        CircleIconButton {
            objectName: "backButton"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 38
            height: 38
            iconName: "chevronRight"
            rotation: 180
            onClicked: page.back()
        }
        Text {
            objectName: "appBarTitle"
            anchors.centerIn: parent
            text: page.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.weight: Font.Bold
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.outline
        }
    }

    Column {
        anchors.top: bar.bottom
        anchors.topMargin: 28
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(520, page.width - 48)
        spacing: 6
        Text {
            objectName: "pageTitle"
            visible: page.embedded
            width: parent.width
            text: page.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 28
            font.weight: Font.Black
        }
        Text {
            visible: page.embedded && page.subtitle.length > 0
            width: parent.width
            text: page.subtitle
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "pendingNote"
            width: parent.width
            topPadding: 12
            text: "이 화면은 준비 중입니다."
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
    }
}
