import QtQuick
import QtQuick.Controls.Basic
import Tovar

// The round connect control. The owner feeds the tunnel phase and handles
// activated(); everything shown is derived from the phase.
AbstractButton {
    id: orb
    property string phase: "idle"
    property bool verified: true
    // The internet is held shut while no tunnel is up.
    property bool blocked: false
    property real size: 160
    property string elapsedText: ""
    readonly property alias spinning: spin.running
    readonly property alias caption: orbState.caption
    readonly property alias headline: orbState.headline
    readonly property alias headlineRole: orbState.headlineRole

    signal activated()

    objectName: "connectOrb"
    implicitWidth: size
    implicitHeight: size
    hoverEnabled: true
    // Return and Enter press it too, as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    // A screen reader's press does what a click does.
    Accessible.onPressAction: clicked()
    Accessible.name: orbState.spokenName
    FocusRing { shown: orb.visualFocus && InputMode.keyboard; targetRadius: orb.size / 2 }
    onClicked: activated()

    ConnectOrbState {
        id: orbState
        phase: orb.phase
        verified: orb.verified
        blocked: orb.blocked
    }
    readonly property color stateColor: Theme[orbState.stateRole]

    background: Item {
        OrbGlowPainter {
            objectName: "orbGlow"
            anchors.centerIn: parent
            width: orb.size + 2 * blur
            height: width
            orbSize: orb.size
            blur: orb.size * 0.34
            spread: orbState.up ? 2 : 0
            strength: orbState.up ? 0.26 : 0.20
            color: orb.stateColor
        }
        OrbRingPainter {
            id: ring
            objectName: "orbRing"
            anchors.centerIn: parent
            width: orb.size
            height: orb.size
            moving: orbState.moving
            up: orbState.up
            failed: orbState.failed
            stateColor: orb.stateColor
            outlineColor: Theme.outline

            NumberAnimation on progress {
                id: spin
                from: 0
                to: 1
                duration: 2400
                loops: Animation.Infinite
                running: orbState.moving
            }
        }
        OrbSpherePainter {
            objectName: "orbSphere"
            anchors.centerIn: parent
            width: orb.size * 0.86
            height: width
            up: orbState.up
            failed: orbState.failed
            accentColor: Theme.accent
            dangerColor: Theme.danger
            surfaceColor: Theme.surface
            stateColor: orb.stateColor
            scale: orb.down ? 0.97 : 1
            Behavior on scale { NumberAnimation { duration: 90 } }
        }
    }

    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: orb.size * 0.02
            AppIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: orb.size * 0.24
                height: width
                objectName: "orbIcon"
                name: orbState.iconName
                color: Theme[orbState.iconRole]
            }
            Text {
                objectName: "orbCaption"
                anchors.horizontalCenter: parent.horizontalCenter
                text: orbState.caption
                color: Theme[orbState.captionRole]
                font.family: Theme.fontFamily
                font.pixelSize: Math.max(11, orb.size * 0.093)
                font.weight: Font.Bold
            }
            Text {
                objectName: "orbElapsed"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: orbState.up && orb.elapsedText.length > 0
                text: orb.elapsedText
                color: Theme.gold
                font.family: Theme.fontFamily
                font.pixelSize: Math.max(9, orb.size * 0.075)
                font.weight: Font.DemiBold
            }
        }
    }
}
