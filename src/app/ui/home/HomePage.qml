import QtQuick
import QtQuick.Controls.Basic
import Tovar

// The narrow home below whatever stays fixed: the items given to it, then the
// server list. When the list would get fewer rows than minListHeight holds,
// the whole page scrolls as one and the list shows all its rows; otherwise
// only the list scrolls.
Flickable {
    id: page
    objectName: "narrowHome"
    property real topMargin: 0
    property real spacing: 12
    property real columnWidth: width
    property real minListHeight: 0
    property bool compactRows: false
    default property alias above: aboveList.data
    readonly property real listRoom: height - column.y - list.y
    readonly property bool scrollsAsPage: listRoom < minListHeight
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
        width: page.columnWidth
        x: (page.width - width) / 2
        y: page.topMargin
        spacing: page.spacing
        Column {
            id: aboveList
            width: parent.width
            spacing: page.spacing
        }
        ServerList {
            id: list
            width: parent.width
            height: page.scrollsAsPage ? Math.max(page.minListHeight, list.contentHeight)
                                       : Math.max(0, page.listRoom)
            compact: page.compactRows
            scrolls: !page.scrollsAsPage
            shownHeight: page.height
            shownTop: Math.max(0, Math.min(height - shownHeight, page.contentY - column.y - y))
            onCurrentRowChanged: page.reveal(currentRow)
        }
    }
}
