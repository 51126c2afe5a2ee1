import QtQuick
import Tovar

// The state in words under the orb. While the internet is blocked it says what
// that means and offers the one step that lifts the block; in a compact home
// the step sits beside the state and the explanation goes to the screen reader.
Column {
    id: root
    objectName: "stateHeadline"
    property string text: ""
    property string role: "textMuted"
    property int alignment: Text.AlignHCenter
    property bool compact: false
    readonly property string blockedExplanation: "VPN에 연결하기 전까지 모든 인터넷이 막혀 있습니다."
    spacing: 8

    component LiftButton: TextButton {
        objectName: "liftBlockButton"
        text: "차단 해제"
        Accessible.name: "인터넷 차단 해제"
        Accessible.description: "VPN 끊김 시 인터넷 차단 설정을 끕니다"
        onClicked: AppState.setBlockWhenDownAsync(false)
    }

    Item {
        width: parent.width
        height: Math.max(headline.implicitHeight, inlineLift.visible ? inlineLift.implicitHeight : 0)
        Text {
            id: headline
            objectName: "stateHeadlineText"
            anchors.left: parent.left
            anchors.right: inlineLift.visible ? inlineLift.left : parent.right
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: root.alignment
            text: root.text
            color: Theme[root.role]
            font.family: Theme.fontFamily
            font.pixelSize: 17
            font.weight: Font.Bold
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.description: inlineLift.visible ? root.blockedExplanation : ""
        }
        LiftButton {
            id: inlineLift
            visible: root.compact && AppState.connection.internetBlocked
            anchors.right: parent.right
            anchors.rightMargin: -6
            anchors.verticalCenter: parent.verticalCenter
            topPadding: 4
            bottomPadding: 4
        }
    }
    Rectangle {
        id: panel
        objectName: "blockedPanel"
        visible: !root.compact && AppState.connection.internetBlocked
        width: parent.width
        height: visible ? Math.max(explain.implicitHeight, lift.implicitHeight) + 16 : 0
        radius: 14
        color: Theme.surface
        border.width: 1
        border.color: Theme.danger

        Text {
            id: explain
            objectName: "blockedExplanation"
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.right: lift.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: root.blockedExplanation
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 13
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        LiftButton {
            id: lift
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
