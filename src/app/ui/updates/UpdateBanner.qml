import QtQuick
import Tovar

// One line that says a new version can be had; the whole banner opens the
// update dialog. Takes no room while no update is ready.
Item {
    id: banner
    objectName: "updateBanner"
    property UpdateFlow flow: null
    property real margin: 0
    readonly property string version: AppState.updates.updateReadyVersion
    readonly property bool ready: version.length > 0

    visible: ready
    activeFocusOnTab: ready
    Keys.onSpacePressed: if (flow) flow.openFromBannerOn(banner)
    Keys.onReturnPressed: if (flow) flow.openFromBannerOn(banner)
    Keys.onEnterPressed: if (flow) flow.openFromBannerOn(banner)
    Accessible.role: Accessible.Button
    Accessible.name: bannerText.text
    Accessible.focusable: true
    Accessible.onPressAction: if (flow) flow.openFromBannerOn(banner)
    implicitHeight: ready ? box.height + 2 * margin : 0

    Rectangle {
        id: box
        x: banner.margin
        y: banner.margin
        width: banner.width - 2 * banner.margin
        height: 44
        radius: 12
        color: Theme.alpha(Theme.accent, area.pressed ? 0.2 : (area.containsMouse ? 0.14 : 0.1))
        border.width: 1
        border.color: Theme.alpha(Theme.accent, 0.35)

        AppIcon {
            id: icon
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            name: "update"
            color: Theme.accent
        }
        FocusRing { shown: banner.activeFocus && InputMode.keyboard; targetRadius: box.radius }
        Text {
            id: bannerText
            objectName: "updateBannerText"
            anchors.left: icon.right
            anchors.leftMargin: 10
            anchors.right: tag.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: "새 버전 v" + banner.version + " 을(를) 받을 수 있습니다"
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Rectangle {
            id: tag
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: tagText.implicitWidth + 20
            height: 26
            radius: 13
            color: Theme.accentStrong
            Text {
                id: tagText
                anchors.centerIn: parent
                text: "받기"
                color: Theme.onAccent
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.Bold
            }
        }
        MouseArea {
            id: area
            objectName: "updateBannerArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: if (banner.flow) banner.flow.openFromBannerOn(banner)
        }
    }
}
