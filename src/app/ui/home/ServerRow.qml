import QtQuick
import QtQuick.Controls.Basic
import Tovar

// One server card: flag, name with protocol and users, health, star.
// Model roles: serverId, name, protocol, countryCode, health, usersText,
// latencyText, selected, connected, favorite.
Rectangle {
    id: row
    objectName: "serverRow_" + serverId
    required property string serverId
    required property string name
    required property string protocol
    required property string countryCode
    required property string health
    required property string usersText
    required property string latencyText
    required property bool selected
    required property bool connected
    required property bool favorite
    // False for a protocol no engine here speaks: shown dimmed, never chosen or dialled.
    required property bool available
    property bool compact: false
    // The keyboard's row in the list.
    property bool current: false

    implicitHeight: compact ? 58 : 68
    opacity: available ? 1 : 0.55
    radius: 14
    color: connected ? Theme.over(Theme.success, 0.07, Theme.surface)
                     : selected ? Theme.over(Theme.accent, 0.07, Theme.surface) : Theme.surface
    border.width: selected && !connected ? 1.3 : 1
    border.color: connected ? Theme.alpha(Theme.success, 0.85)
                            : selected ? Theme.alpha(Theme.accent, 0.75) : Theme.outline

    Accessible.role: Accessible.ListItem
    Accessible.name: available ? ChipLabels.serverRowName(name, protocol, health, latencyText, selected, connected, favorite)
                               : name + ", " + usersText
    Accessible.selected: selected

    // The keyboard's row rings in the text colour, apart from the chosen
    // server's accent outline, so the two never look alike.
    FocusRing { shown: row.current && InputMode.keyboard; targetRadius: row.radius; ringColor: Theme.text; gap: 4 }

    MouseArea {
        anchors.fill: parent
        enabled: row.available
        cursorShape: Qt.PointingHandCursor
        onClicked: AppState.selectServerById(row.serverId)
        onDoubleClicked: AppState.connectToId(row.serverId)
    }

    FlagBadge {
        id: flag
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        size: row.compact ? 28 : 34
        code: row.countryCode
    }
    Column {
        anchors.left: flag.right
        anchors.leftMargin: 12
        anchors.right: latency.visible ? latency.left : healthChip.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            objectName: "serverName"
            width: parent.width
            text: row.name
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: row.compact ? 15 : 16
            font.weight: Font.Bold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Row {
            spacing: 6
            ProtocolChip {
                anchors.verticalCenter: parent.verticalCenter
                protocol: row.protocol
            }
            Text {
                objectName: "usersText"
                anchors.verticalCenter: parent.verticalCenter
                text: row.usersText
                color: Theme.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }
    Text {
        id: latency
        objectName: "latencyText"
        anchors.right: healthChip.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        visible: text.length > 0
        text: row.latencyText
        color: Theme.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 12
    }
    HealthChip {
        id: healthChip
        visible: row.available
        anchors.right: star.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        grade: row.health
    }
    // A toggle, not a push button: a screen reader hears whether it is on.
    Item {
        id: star
        objectName: "starButton"
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 36
        height: 36
        // The list is one stop; F stars the keyboard's row.
        Accessible.role: Accessible.CheckBox
        Accessible.name: "즐겨찾기"
        Accessible.checkable: true
        Accessible.checked: row.favorite
        Accessible.onPressAction: AppState.toggleFavoriteAsync(row.serverId)
        Accessible.onToggleAction: AppState.toggleFavoriteAsync(row.serverId)
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: starArea.containsMouse ? Theme.highlight : "transparent"
        }
        AppIcon {
            anchors.centerIn: parent
            width: 20
            height: 20
            name: row.favorite ? "star" : "starOutline"
            color: row.favorite ? Theme.gold : Theme.alpha(Theme.textMuted, 0.7)
        }
        MouseArea {
            id: starArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: AppState.toggleFavoriteAsync(row.serverId)
        }
        ToolTip.visible: starArea.containsMouse
        ToolTip.text: row.favorite ? "즐겨찾기 해제" : "즐겨찾기"
        ToolTip.delay: 400
    }
}
