import QtQuick
import Tovar

// Region and sort chips, and the favourites toggle.
Item {
    id: bar
    objectName: "filterBar"
    implicitHeight: 34

    Row {
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        DropChip {
            objectName: "regionChip"
            label: AppState.regionChipLabel
            options: AppState.regionOptions
            onChosen: (name) => AppState.setRegionFilterByName(name)
        }
        DropChip {
            objectName: "sortChip"
            label: AppState.sortChipLabel
            options: AppState.sortOptions
            onChosen: (name) => AppState.setServerSortByName(name)
        }
    }
    Item {
        id: favourites
        objectName: "favoritesToggle"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: favRow.implicitWidth + 8
        height: parent.height
        readonly property bool on: AppState.favoritesOnly
        activeFocusOnTab: true
        Keys.onSpacePressed: AppState.toggleFavoritesOnlyAsync()
        Keys.onReturnPressed: AppState.toggleFavoritesOnlyAsync()
        Keys.onEnterPressed: AppState.toggleFavoritesOnlyAsync()
        Accessible.role: Accessible.CheckBox
        Accessible.name: "즐겨찾기만"
        Accessible.checkable: true
        Accessible.checked: on
        Accessible.focusable: true
        Accessible.onToggleAction: AppState.toggleFavoritesOnlyAsync()
        Accessible.onPressAction: AppState.toggleFavoritesOnlyAsync()
        FocusRing { targetRadius: 8 }
        Row {
            id: favRow
            anchors.centerIn: parent
            spacing: 4
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                name: favourites.on ? "star" : "starOutline"
                color: favourites.on ? Theme.gold : Theme.textMuted
            }
            Text {
                objectName: "favoritesLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: "즐겨찾기만"
                color: favourites.on ? Theme.gold : Theme.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: AppState.toggleFavoritesOnlyAsync()
        }
    }
}
