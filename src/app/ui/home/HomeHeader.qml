import QtQuick
import Tovar

// Brand mark, product name with the summary line, refresh and menu buttons.
Item {
    id: header
    objectName: "homeHeader"
    implicitHeight: 52

    BrandMark {
        id: mark
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 46
        height: 46
        accentColor: Theme.accent
        onAccentColor: Theme.onAccent
    }
    Column {
        anchors.left: mark.right
        anchors.leftMargin: 12
        anchors.right: buttons.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            objectName: "productName"
            width: parent.width
            text: Brand.displayName
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 22
            font.weight: Font.Black
            font.letterSpacing: 0.8
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "headerSubtitle"
            width: parent.width
            text: AppState.connection.headerSubtitle
            color: AppState.connection.internetBlocked ? Theme.danger : Theme.gold
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        CircleIconButton {
            objectName: "refreshButton"
            iconName: "refresh"
            tooltip: "서버 목록 새로고침"
            busy: AppState.serverList.refreshingServers
            onClicked: AppState.refreshServersAsync()
        }
        CircleIconButton {
            id: menuButton
            objectName: "menuButton"
            iconName: "menu"
            tooltip: "메뉴"
            onClicked: ShellScope.showHomeMenu(menuButton)
        }
    }
}
