import QtQuick
import QtQuick.Controls.Basic
import Tovar

// A box with selectable error text; a long text scrolls inside the box, which
// never grows beyond maxHeight.
Rectangle {
    id: box
    property alias text: detail.text
    property real maxHeight: 100000
    readonly property alias flickable: flick

    implicitHeight: Math.min(detail.implicitHeight + 28, Math.max(64, maxHeight))
    radius: 14
    color: Brand.surfaceColor
    border.width: 1
    border.color: detail.activeFocus ? Brand.accentColor : Brand.outlineColor

    Flickable {
        id: flick
        objectName: "detailScroll"
        anchors.fill: parent
        anchors.margins: 14
        contentWidth: width
        contentHeight: detail.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // No bar over a text that fits (a rounding pixel is not more to read).
        ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        TextEdit {
            id: detail
            objectName: "detailText"
            width: flick.width - 10
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            activeFocusOnTab: true
            wrapMode: TextEdit.WrapAnywhere
            color: Brand.textColor
            selectionColor: Theme.alpha(Brand.accentColor, 0.4)
            font.family: "Noto Sans Mono CJK KR"
            font.pixelSize: 13
            Accessible.role: Accessible.EditableText
            Accessible.name: "오류 내용"
            Accessible.readOnly: true
            // Keep the caret in view while moving through the text by keyboard.
            onCursorRectangleChanged: {
                if (cursorRectangle.y < flick.contentY)
                    flick.contentY = cursorRectangle.y
                else if (cursorRectangle.y + cursorRectangle.height > flick.contentY + flick.height)
                    flick.contentY = cursorRectangle.y + cursorRectangle.height - flick.height
            }
        }
    }
}
