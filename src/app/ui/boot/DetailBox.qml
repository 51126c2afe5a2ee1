import QtQuick
import Tovar

// A box with selectable error text.
Rectangle {
    id: box
    property alias text: detail.text

    implicitHeight: detail.implicitHeight + 28
    radius: 14
    color: Brand.surfaceColor
    border.width: 1
    border.color: Brand.outlineColor

    TextEdit {
        id: detail
        objectName: "detailText"
        anchors.fill: parent
        anchors.margins: 14
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        color: Brand.textColor
        selectionColor: Theme.alpha(Brand.accentColor, 0.4)
        font.family: "Noto Sans Mono CJK KR"
        font.pixelSize: 13
    }
}
