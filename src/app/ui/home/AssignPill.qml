import QtQuick
import Tovar

// One assignment choice; filled with the accent colour when selected.
Rectangle {
    id: pill
    property string label
    property bool selected: false
    signal tapped()

    activeFocusOnTab: true
    Keys.onSpacePressed: pill.tapped()
    Keys.onReturnPressed: pill.tapped()
    Keys.onEnterPressed: pill.tapped()
    // 서버 고정 and 서버 자동 are one choice of two.
    Accessible.role: Accessible.RadioButton
    Accessible.name: pill.label
    Accessible.focusable: true
    Accessible.onPressAction: pill.tapped()
    Accessible.checkable: true
    Accessible.checked: pill.selected
    FocusRing { targetRadius: pill.radius }

    implicitWidth: text.implicitWidth + 22
    implicitHeight: 32
    radius: height / 2
    color: selected ? Theme.accentStrong : Theme.surfaceAlt
    border.width: 1
    border.color: selected ? Theme.accentStrong : Theme.controlBorder

    Text {
        id: text
        objectName: "pillLabel"
        anchors.centerIn: parent
        text: pill.label
        color: pill.selected ? Theme.onAccent : Theme.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.Bold
    }
    MouseArea {
        anchors.fill: parent
        enabled: pill.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: pill.tapped()
    }
}
