import QtQuick

// Scrolls the Flickable it sits in so that the control holding the keyboard
// focus stays in view while the user tabs through a long page.
Item {
    id: keeper
    // The nearest Flickable above (children of a Flickable land in its contentItem).
    property Flickable flickable: null
    Component.onCompleted: {
        for (let p = parent; p && !flickable; p = p.parent)
            if (p.contentItem !== undefined && p.flicking !== undefined) flickable = p
    }
    readonly property Item focused: Window.activeFocusItem
    width: 0
    height: 0

    onFocusedChanged: {
        const f = flickable
        const item = focused
        if (!f || !item || f.contentHeight <= f.height) return
        let p = item
        while (p && p !== f.contentItem) p = p.parent
        if (!p) return
        const top = item.mapToItem(f.contentItem, 0, 0).y
        if (top < f.contentY)
            f.contentY = Math.max(0, top - 8)
        else if (top + item.height > f.contentY + f.height)
            f.contentY = Math.min(f.contentHeight - f.height, top + item.height - f.height + 8)
    }
}
