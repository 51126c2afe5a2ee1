import QtQuick
import QtQuick.Controls.Basic
import Tovar

// 케스토패스. The OS here does not say which app opens a connection, so the
// page offers no app or mode choice: it explains why and shows how many
// domains still go direct. A tab of the shell when embedded, else a pushed
// page with a back arrow.
PageScaffold {
    id: screen
    objectName: "kestoPassScreen"
    title: "케스토패스"
    embedded: true
    contentWidth: Math.min(520, width - 32)
    readonly property alias flickable: flick

    // Once per page: the shell keeps its tabs alive, so this is not repeated on every visit.
    Component.onCompleted: Qt.callLater(AppState.loadAppsIfEmptyAsync)

    Flickable {
        id: flick
        objectName: "kestoPassFlick"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + (screen.embedded ? 24 : 40)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: content
            objectName: "_PerAppUnavailable"
            width: screen.contentWidth
            x: (flick.width - width) / 2
            y: screen.embedded ? 0 : 20
            spacing: 16

            SurfaceCard {
                objectName: "perAppCard"
                width: parent.width
                padding: 18

                Column {
                    width: parent.width
                    spacing: 12

                    Row {
                        width: parent.width
                        spacing: 10
                        KestoPassIcon {
                            objectName: "infoIcon"
                            name: "info"
                            color: Theme.accent
                            width: 20
                            height: 20
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "perAppHeading"
                            width: parent.width - 30
                            anchors.verticalCenter: parent.verticalCenter
                            text: "macOS 는 앱별 선택을 지원하지 않습니다"
                            textFormat: Text.PlainText
                            color: Theme.text
                            font: Theme.font("titleMedium")
                            wrapMode: Text.Wrap
                        }
                    }

                    Text {
                        objectName: "perAppExplanation"
                        width: parent.width
                        text: "macOS 은 다른 앱이 여는 연결을 앱 단위로 구분해 알려주지 않습니다. 그래서 `선택 앱만 VPN` · `선택 앱 VPN 제외` 대신 모든 앱을 VPN 으로 보내고, 아래에서 고른 도메인만 직접 연결합니다. 화면의 체크는 안드로이드·PC 빌드에서만 적용됩니다."
                        textFormat: Text.PlainText
                        color: Theme.textMuted
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        lineHeight: 1.35
                        wrapMode: Text.Wrap
                    }

                    Item {
                        width: parent.width
                        height: Math.max(pill.implicitHeight, mode.implicitHeight)
                        DomainPill {
                            id: pill
                            objectName: "domainPill"
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            label: AppState.kestoPassDomainLabel
                            icon: AppState.kestoPassDomainIcon
                            tone: Theme[AppState.kestoPassDomainTone]
                        }
                        Text {
                            id: mode
                            objectName: "modeLabel"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: AppState.kestoPassModeLabel
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                            font.weight: Font.Bold
                        }
                    }
                }
            }
        }
    }
}
