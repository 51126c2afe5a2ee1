import QtQuick
import QtQuick.Controls.Basic
import Tovar

// The visible servers, or why there are none. One stop in the focus order:
// arrows move between rows, Space selects, Enter connects, F stars.
Item {
    id: list
    objectName: "serverList"
    property bool compact: false
    // False when the page around the list scrolls instead: the list is then
    // as tall as all its rows, but only the part the page shows (shownTop,
    // shownHeight) holds row items, so a long catalogue costs a screenful.
    property bool scrolls: true
    property real shownTop: 0
    property real shownHeight: height
    readonly property alias view: view
    readonly property real contentHeight: view.contentHeight
    readonly property Item currentRow: view.activeFocus ? view.currentItem : null
    // Where a row sits in the whole list, wherever the view has scrolled.
    function rowTop(row) { return row ? row.y - view.originY : 0 }

    ListView {
        id: view
        objectName: "serverListView"
        x: 0
        y: list.scrolls ? 0 : list.shownTop
        width: parent.width
        height: list.scrolls ? list.height : Math.min(list.shownHeight, list.height)
        readonly property real pageContentY: originY + list.shownTop
        visible: AppState.serverList.visibleCount > 0
        clip: true
        spacing: 8
        model: AppState.serverList.serverModel
        interactive: list.scrolls
        keyNavigationEnabled: true
        activeFocusOnTab: true
        highlightMoveDuration: 0
        boundsBehavior: Flickable.StopAtBounds
        footer: Item { width: 1; height: 12 }
        ScrollBar.vertical: AppScrollBar { objectName: "serverListScrollBar"; wanted: list.scrolls }
        Accessible.role: Accessible.List
        Accessible.name: "서버 목록"

        // Under a scrolling page the view only follows the page: a move of its
        // own (keys tracking the current row) is put back, and the page
        // brings the row into view instead.
        onContentYChanged: if (!list.scrolls && contentY !== pageContentY) contentY = pageContentY
        onPageContentYChanged: if (!list.scrolls) contentY = pageContentY

        // Arriving by keyboard starts on the selected server.
        onActiveFocusChanged: {
            if (!activeFocus) return
            const at = AppState.serverList.serverModel.selectedRow()
            if (at >= 0) currentIndex = at
        }
        Keys.onReturnPressed: AppState.connectToId(currentItem.serverId)
        Keys.onEnterPressed: AppState.connectToId(currentItem.serverId)
        Keys.onSpacePressed: AppState.selectServerById(currentItem.serverId)
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_F && event.modifiers === Qt.NoModifier && currentItem) {
                AppState.toggleFavoriteAsync(currentItem.serverId)
                event.accepted = true
            }
        }

        delegate: ServerRow {
            width: view.width
            compact: list.compact
            current: ListView.isCurrentItem && view.activeFocus
        }
    }

    Column {
        objectName: "emptyList"
        visible: AppState.serverList.visibleCount === 0
        anchors.centerIn: parent
        spacing: 10
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 34
            height: 34
            AppIcon {
                anchors.fill: parent
                visible: !AppState.serverList.refreshingServers
                name: "storage"
                color: Theme.textMuted
            }
            ProgressRing {
                objectName: "listBusy"
                anchors.centerIn: parent
                size: 30
                running: AppState.serverList.refreshingServers
            }
        }
        Text {
            objectName: "emptyText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppState.serverList.serverListPlaceholder
            color: Theme.textMuted
            horizontalAlignment: Text.AlignHCenter
            font.family: Theme.fontFamily
            font.pixelSize: 14
            lineHeight: 1.3
        }
    }
}
