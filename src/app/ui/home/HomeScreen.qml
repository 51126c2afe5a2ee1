import QtQuick
import QtQuick.Controls.Basic
import Tovar

// The first tab: header, the orb, the server bar, the status line and the
// server list, in two columns from 860 wide and in one below. A short narrow
// window keeps the orb, the state and the status in a row at the top that
// never scrolls, so rows and the state show together.
Rectangle {
    id: screen
    objectName: "homeScreen"
    readonly property bool wide: layout.wide
    property UpdateFlow updates: null
    color: Theme.background
    // Ctrl+F: the search over the list takes the keys.
    signal searchRequested()

    HomeLayout {
        id: layout
        availableWidth: screen.width
        availableHeight: screen.height
    }

    Loader {
        objectName: "homeArrangement"
        anchors.fill: parent
        sourceComponent: layout.wide ? wideArrangement : layout.compact ? compactArrangement : narrowArrangement
    }

    Component {
        id: wideArrangement
        Item {
            objectName: "wideHome"
            Item {
                width: layout.contentWidth - 48
                height: parent.height - 40
                x: (parent.width - width) / 2
                y: 20

                HomeHeader {
                    id: header
                    width: parent.width
                }
                UpdateBanner {
                    id: bannerWide
                    anchors.top: header.bottom
                    anchors.topMargin: ready ? 8 : 0
                    width: parent.width
                    flow: screen.updates
                }
                Item {
                    anchors.top: bannerWide.bottom
                    anchors.topMargin: 20
                    anchors.bottom: parent.bottom
                    width: parent.width

                    Column {
                        id: side
                        width: layout.sideColumnWidth
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 18
                        ConnectOrb {
                            id: orbWide
                            anchors.horizontalCenter: parent.horizontalCenter
                            size: layout.orbSize
                            phase: AppState.connection.phase
                            verified: AppState.connection.statusVerified
                            blocked: AppState.connection.internetBlocked
                            elapsedText: AppState.connection.elapsedText
                            onActivated: AppState.toggleConnectionAsync()
                        }
                        StateHeadline {
                            width: parent.width
                            text: orbWide.headline
                            role: orbWide.headlineRole
                        }
                        ServerBar { width: parent.width }
                        StatusLine { width: parent.width }
                    }
                    Column {
                        id: main
                        anchors.left: side.right
                        anchors.leftMargin: 28
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        spacing: 12
                        ProtocolTabs { id: tabsWide; width: parent.width }
                        FilterBar { id: filtersWide; width: parent.width }
                        Connections {
                            target: screen
                            function onSearchRequested() { filtersWide.focusSearch() }
                        }
                        ServerList {
                            width: parent.width
                            height: main.height - tabsWide.height - filtersWide.height - 2 * main.spacing
                            compact: true
                        }
                    }
                }
            }
        }
    }

    Component {
        id: narrowArrangement
        // When the list would get fewer than four rows, the whole column
        // scrolls as one page and the list shows all its rows.
        Flickable {
            id: page
            objectName: "narrowHome"
            readonly property real fixedHeight: header.height + banner.height + orb.height + headline.height
                                                + bar.height + tabs.height + filters.height + status.height
                                                + (banner.visible ? 8 : 7) * column.spacing
            readonly property real listRoom: height - 16 - fixedHeight
            readonly property bool scrollsAsPage: listRoom < layout.minListHeight
            contentWidth: width
            contentHeight: scrollsAsPage ? column.y + column.implicitHeight + 12 : height
            interactive: scrollsAsPage
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar { policy: page.scrollsAsPage ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
            KeepFocusInView {}

            // Keeps the row the keyboard moved to inside the page.
            function reveal(item) {
                if (!scrollsAsPage || !item) return
                const top = column.y + list.y + list.rowTop(item)
                if (top < contentY)
                    contentY = top
                else if (top + item.height > contentY + height)
                    contentY = Math.min(contentHeight - height, top + item.height - height + 12)
            }

            Column {
                id: column
                width: layout.contentWidth - 32
                x: (page.width - width) / 2
                y: 16
                spacing: 12
                HomeHeader { id: header; width: parent.width }
                UpdateBanner { id: banner; width: parent.width; flow: screen.updates }
                ConnectOrb {
                    id: orb
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: layout.orbSize
                    phase: AppState.connection.phase
                    verified: AppState.connection.statusVerified
                    blocked: AppState.connection.internetBlocked
                    elapsedText: AppState.connection.elapsedText
                    onActivated: AppState.toggleConnectionAsync()
                }
                StateHeadline {
                    id: headline
                    width: parent.width
                    text: orb.headline
                    role: orb.headlineRole
                }
                ServerBar { id: bar; width: parent.width }
                ProtocolTabs { id: tabs; width: parent.width }
                FilterBar { id: filters; width: parent.width }
                Connections {
                    target: screen
                    function onSearchRequested() { filters.focusSearch() }
                }
                StatusLine { id: status; width: parent.width }
                ServerList {
                    id: list
                    width: parent.width
                    height: page.scrollsAsPage ? Math.max(layout.minListHeight, list.contentHeight)
                                               : Math.max(0, page.listRoom)
                    compact: false
                    scrolls: !page.scrollsAsPage
                    shownHeight: page.height
                    shownTop: Math.max(0, Math.min(height - shownHeight, page.contentY - column.y - y))
                    onCurrentRowChanged: page.reveal(currentRow)
                }
            }
        }
    }

    Component {
        id: compactArrangement
        Item {
            Column {
                id: top
                objectName: "compactTop"
                width: layout.contentWidth - 32
                x: (parent.width - width) / 2
                y: 8
                spacing: 8
                HomeHeader { width: parent.width }
                Row {
                    objectName: "compactStateRow"
                    width: parent.width
                    spacing: 14
                    ConnectOrb {
                        id: orbCompact
                        anchors.verticalCenter: parent.verticalCenter
                        size: layout.orbSize
                        phase: AppState.connection.phase
                        verified: AppState.connection.statusVerified
                        blocked: AppState.connection.internetBlocked
                        elapsedText: AppState.connection.elapsedText
                        onActivated: AppState.toggleConnectionAsync()
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - orbCompact.width - parent.spacing
                        spacing: 6
                        StateHeadline {
                            width: parent.width
                            text: orbCompact.headline
                            role: orbCompact.headlineRole
                            alignment: Text.AlignLeft
                        }
                        StatusLine { width: parent.width }
                    }
                }
            }

            // Below the fixed row: the same one-page scrolling as the tall
            // arrangement, over what is left.
            Flickable {
                id: pageCompact
                objectName: "narrowHome"
                readonly property real fixedHeight: bannerCompact.height + barCompact.height + tabsCompact.height
                                                    + filtersCompact.height + (bannerCompact.visible ? 4 : 3) * columnCompact.spacing
                readonly property real listRoom: height - fixedHeight
                readonly property bool scrollsAsPage: listRoom < layout.minListHeight
                anchors.top: top.bottom
                anchors.topMargin: 8
                anchors.bottom: parent.bottom
                width: parent.width
                contentWidth: width
                contentHeight: scrollsAsPage ? columnCompact.implicitHeight + 12 : height
                interactive: scrollsAsPage
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar { policy: pageCompact.scrollsAsPage ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
                KeepFocusInView {}

                function reveal(item) {
                    if (!scrollsAsPage || !item) return
                    const top = listCompact.y + listCompact.rowTop(item)
                    if (top < contentY)
                        contentY = top
                    else if (top + item.height > contentY + height)
                        contentY = Math.min(contentHeight - height, top + item.height - height + 12)
                }

                Column {
                    id: columnCompact
                    width: top.width
                    x: (pageCompact.width - width) / 2
                    spacing: 8
                    UpdateBanner { id: bannerCompact; width: parent.width; flow: screen.updates }
                    ServerBar {
                        id: barCompact
                        width: parent.width
                        height: layout.compactRows ? 46 : implicitHeight
                    }
                    ProtocolTabs { id: tabsCompact; width: parent.width }
                    FilterBar { id: filtersCompact; width: parent.width }
                    Connections {
                        target: screen
                        function onSearchRequested() { filtersCompact.focusSearch() }
                    }
                    ServerList {
                        id: listCompact
                        width: parent.width
                        height: pageCompact.scrollsAsPage ? Math.max(layout.minListHeight, listCompact.contentHeight)
                                                          : Math.max(0, pageCompact.listRoom)
                        compact: layout.compactRows
                        scrolls: !pageCompact.scrollsAsPage
                        shownHeight: pageCompact.height
                        shownTop: Math.max(0, Math.min(height - shownHeight, pageCompact.contentY - y))
                        onCurrentRowChanged: pageCompact.reveal(currentRow)
                    }
                }
            }
        }
    }
}
