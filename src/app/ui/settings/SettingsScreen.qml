import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tovar

// The settings tab, in three sections: the connection (automatic switching,
// the PRX transport, the block, the split tunnel, staying awake), the app
// (theme, notices, start at login, version and updates) and the account.
PageScaffold {
    id: screen
    objectName: "settingsScreen"
    // Pushed over the shell from the device card.
    property string deviceManagerPage: "qrc:/Tovar/ui/account/DeviceManagerScreen.qml"
    // The shell's update flow, found through the parents. Looked up again when
    // the page is placed or shown and on each controller change, since the
    // shell may hand its flow over after this page was made.
    readonly property UpdateFlow updates: AppState.updates.updateReadyVersion.length >= 0 && visible && Window.window
                                          ? ShellScope.updatesOf(screen) : null
    readonly property alias themeSheet: themeSheet
    readonly property alias versionDialog: versionDialog

    embedded: true
    title: "설정"
    subtitle: "연결 방식과 앱 동작을 원하는 대로 설정하세요"
    // From about 1280 wide the sections sit in two columns.
    readonly property bool twoColumns: width >= 1240
    contentWidth: twoColumns ? Math.min(1040, width - 64) : Math.min(520, width - 32)

    Flickable {
        id: scroller
        KeepFocusInView {}
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 28
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: (scroller.width - width) / 2
            width: screen.contentWidth

            UpdateBanner {
                id: banner
                width: parent.width
                flow: screen.updates
            }
            Item { width: 1; height: banner.ready ? 10 : 0 }

            // Sections: one column, or two side by side on a wide window.
            Item {
                id: sections
                objectName: "settingsSections"
                readonly property bool twoColumns: screen.twoColumns
                readonly property real columnWidth: twoColumns ? (width - 28) / 2 : width
                width: parent.width
                height: twoColumns ? Math.max(connection.height, right.height)
                                   : connection.height + 22 + right.height

                Column {
                    id: connection
                    objectName: "settingsSection_connection"
                    width: sections.columnWidth
                    spacing: 9
                    SectionLabel {
                        objectName: "sectionTitle_connection"
                        width: parent.width
                        text: "연결"
                        bottomPadding: 1
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    SettingCard {
                        objectName: "autoSwitchCard"
                        width: parent.width
                        title: "서버 자동 연결"
                        subtitle: AppState.settings.autoSwitchSubtitle
                        trailing: AppSwitch {
                            objectName: "autoSwitchToggle"
                            scale: 0.82
                            transformOrigin: Item.Right
                            checked: AppState.settings.autoSwitchServer
                            onToggled: AppState.setAutoSwitchServerAsync(checked)
                        }
                    }
                    SettingCard {
                        objectName: "prxModeCard"
                        width: parent.width
                        title: "PRX 연결 방식"
                        subtitle: AppState.settings.prxModeDescription
                        trailing: PrxModePicker {}
                    }
                    SettingCard {
                        objectName: "blockWhenDownCard"
                        width: parent.width
                        title: "VPN 끊김 시 인터넷 차단"
                        subtitle: AppState.settings.blockWhenDownSubtitle
                        trailing: AppSwitch {
                            objectName: "blockWhenDownToggle"
                            scale: 0.82
                            transformOrigin: Item.Right
                            checked: AppState.settings.blockWhenDown
                            onToggled: AppState.setBlockWhenDownAsync(checked)
                        }
                    }
                    SettingCard {
                        objectName: "kestoPassCard"
                        width: parent.width
                        title: "케스토패스 (분할 터널링)"
                        subtitle: AppState.kestoPass.summary
                        tappable: true
                        trailing: chevron
                        onTapped: ShellScope.push(screen, "qrc:/Tovar/ui/kesto_pass/SplitTunnelScreen.qml", { embedded: false })
                    }
                    SettingCard {
                        objectName: "keepAwakeCard"
                        width: parent.width
                        title: "화면 꺼짐 시 절전 방지"
                        subtitle: AppState.settings.keepAwakeSubtitle
                        trailing: AppSwitch {
                            objectName: "keepAwakeToggle"
                            scale: 0.82
                            transformOrigin: Item.Right
                            checked: AppState.settings.keepAwake
                            onToggled: AppState.setKeepAwakeAsync(checked)
                        }
                    }
                }
                Column {
                    id: right
                    x: sections.twoColumns ? sections.columnWidth + 28 : 0
                    y: sections.twoColumns ? 0 : connection.height + 22
                    width: sections.columnWidth
                    spacing: 22
                    Column {
                        id: app
                        objectName: "settingsSection_app"
                        width: parent.width
                        spacing: 9
                        SectionLabel {
                            objectName: "sectionTitle_app"
                            width: parent.width
                            text: "앱"
                            bottomPadding: 1
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        SettingCard {
                            objectName: "themeCard"
                            width: parent.width
                            title: "화면 테마"
                            subtitle: AppState.settings.themeModeLabel
                            tappable: true
                            trailing: chevron
                            onTapped: themeSheet.open()
                        }
                        SettingCard {
                            objectName: "notificationsCard"
                            width: parent.width
                            title: "알림"
                            subtitle: AppState.settings.notificationsSubtitle
                            trailing: AppSwitch {
                                objectName: "notificationsToggle"
                                scale: 0.82
                                transformOrigin: Item.Right
                                checked: AppState.settings.notificationsEnabled
                                onToggled: AppState.setNotificationsEnabledAsync(checked)
                            }
                        }
                        SettingCard {
                            objectName: "launchAtLoginCard"
                            width: parent.width
                            title: "로그인 시 자동 실행"
                            subtitle: AppState.settings.launchAtLoginSubtitle
                            trailing: AppSwitch {
                                objectName: "launchAtLoginToggle"
                                scale: 0.82
                                transformOrigin: Item.Right
                                checked: AppState.settings.launchAtLogin
                                onToggled: AppState.setLaunchAtLoginAsync(checked)
                            }
                        }
                        SettingCard {
                            objectName: "versionCard"
                            width: parent.width
                            title: "앱 버전 및 업데이트"
                            subtitle: AppState.updates.versionSubtitle
                            tappable: true
                            trailing: AppState.updates.checkingUpdate ? spinner
                                                              : (AppState.updates.updateReadyVersion.length > 0 ? readyBadge : chevron)
                            onTapped: versionDialog.open()
                        }
                        SettingCard {
                            objectName: "updateCheckCard"
                            width: parent.width
                            title: "업데이트 확인"
                            subtitle: AppState.updates.updateCheckLabel
                            tappable: !AppState.updates.checkingUpdate
                            opacity: AppState.updates.checkingUpdate ? 0.6 : 1
                            trailing: Component {
                                AppIcon {
                                    objectName: "refreshIcon"
                                    width: 20
                                    height: 20
                                    name: "refresh"
                                    color: Theme.textMuted
                                }
                            }
                            onTapped: {
                                const flow = ShellScope.updatesOf(screen)
                                if (flow)
                                    flow.checkThenOfferOn(screen)
                                else
                                    AppState.checkForUpdateAsync()
                            }
                        }
                    }
                    Column {
                        id: account
                        objectName: "settingsSection_account"
                        width: parent.width
                        spacing: 9
                        SectionLabel {
                            objectName: "sectionTitle_account"
                            width: parent.width
                            text: "계정"
                            bottomPadding: 1
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        SettingCard {
                            objectName: "deviceCard"
                            width: parent.width
                            title: "내 기기 관리"
                            subtitle: AppState.settings.deviceCardSubtitle
                            tappable: AppState.account.signedIn
                            trailing: chevron
                            onTapped: ShellScope.push(screen, screen.deviceManagerPage, {})
                        }
                    }
                }
            }

            Item { width: 1; height: 28 }
            Text {
                objectName: "productName"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: Brand.displayName
                color: Theme.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.Bold
                font.letterSpacing: 1.2
            }
        }
    }

    Component {
        id: chevron
        AppIcon {
            objectName: "chevron"
            width: 18
            height: 18
            name: "chevronRight"
            color: Theme.textMuted
        }
    }
    Component {
        id: spinner
        ProgressRing {
            objectName: "updateSpinner"
            size: 18
        }
    }
    Component {
        id: readyBadge
        Rectangle {
            objectName: "updateBadge"
            width: badgeText.implicitWidth + 18
            height: 24
            radius: 12
            color: Theme.accentStrong
            Text {
                id: badgeText
                objectName: "updateBadgeText"
                anchors.centerIn: parent
                text: AppState.updates.updateBadgeLabel
                color: Theme.onAccent
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.Bold
            }
        }
    }

    ThemeSheet {
        id: themeSheet
        parent: T.Overlay.overlay
    }
    VersionDialog {
        id: versionDialog
        parent: T.Overlay.overlay
        flow: screen.updates
    }
}
