import QtQuick
import Tovar

// Region and sort chips, the search over the list and the favourites toggle.
Item {
    id: bar
    objectName: "filterBar"
    implicitHeight: 34

    function focusSearch() {
        search.forceActiveFocus(Qt.ShortcutFocusReason)
        search.selectAll()
    }

    Row {
        id: chips
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        DropChip {
            objectName: "regionChip"
            label: AppState.serverList.regionChipLabel
            options: AppState.serverList.regionOptions
            onChosen: (name) => AppState.setRegionFilterByName(name)
        }
        DropChip {
            objectName: "sortChip"
            label: AppState.serverList.sortChipLabel
            options: AppState.serverList.sortOptions
            onChosen: (name) => AppState.setServerSortByName(name)
        }
    }
    AppTextField {
        id: search
        objectName: "serverSearch"
        anchors.left: chips.right
        anchors.leftMargin: 8
        anchors.right: favourites.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        height: parent.height
        topPadding: 6
        bottomPadding: 6
        leftPadding: 10
        rightPadding: 10
        font.pixelSize: 13
        placeholderText: "서버 검색"
        Accessible.name: "서버 검색 (이름·지역·프로토콜)"
        text: AppState.serverList.serverSearch
        onTextEdited: AppState.setServerSearch(text)
        // Escape empties a search before it closes anything.
        Keys.onEscapePressed: (event) => {
            if (text.length === 0) { event.accepted = false; return }
            AppState.setServerSearch("")
        }
    }
    Item {
        id: favourites
        objectName: "favoritesToggle"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: favRow.implicitWidth + 8
        height: parent.height
        readonly property bool on: AppState.serverList.favoritesOnly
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
