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
    onSearchRequested: if (arrangement.item) arrangement.item.filters.focusSearch()

    HomeLayout {
        id: layout
        availableWidth: screen.width
        availableHeight: screen.height
    }

    Loader {
        id: arrangement
        objectName: "homeArrangement"
        anchors.fill: parent
        sourceComponent: layout.wide ? wideArrangement : layout.compact ? compactArrangement : narrowArrangement
    }

    Component {
        id: wideArrangement
        Item {
            objectName: "wideHome"
            readonly property FilterBar filters: filtersWide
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
                        HomeOrb {
                            id: orbWide
                            anchors.horizontalCenter: parent.horizontalCenter
                            size: layout.orbSize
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
        HomePage {
            readonly property FilterBar filters: filtersNarrow
            topMargin: 16
            spacing: 12
            columnWidth: layout.contentWidth - 32
            minListHeight: layout.minListHeight
            HomeHeader { width: parent.width }
            UpdateBanner { width: parent.width; flow: screen.updates }
            HomeOrb {
                id: orbNarrow
                anchors.horizontalCenter: parent.horizontalCenter
                size: layout.orbSize
            }
            StateHeadline {
                width: parent.width
                text: orbNarrow.headline
                role: orbNarrow.headlineRole
            }
            ServerBar { width: parent.width }
            ProtocolTabs { width: parent.width }
            FilterBar { id: filtersNarrow; width: parent.width }
            StatusLine { width: parent.width }
        }
    }

    Component {
        id: compactArrangement
        Item {
            readonly property FilterBar filters: filtersCompact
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
                    HomeOrb {
                        id: orbCompact
                        anchors.verticalCenter: parent.verticalCenter
                        size: layout.orbSize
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
                            compact: layout.compactRows
                        }
                        StatusLine {
                            width: parent.width
                            compact: layout.compactRows
                        }
                    }
                }
            }

            // Below the fixed row: the same page as the tall arrangement, over
            // what is left.
            HomePage {
                anchors.top: top.bottom
                anchors.topMargin: 8
                anchors.bottom: parent.bottom
                width: parent.width
                spacing: 8
                columnWidth: top.width
                minListHeight: layout.minListHeight
                compactRows: layout.compactRows
                UpdateBanner { width: parent.width; flow: screen.updates }
                ServerBar {
                    width: parent.width
                    height: layout.compactRows ? 46 : implicitHeight
                }
                ProtocolTabs { width: parent.width }
                FilterBar { id: filtersCompact; width: parent.width }
            }
        }
    }
}
