import QtQuick
import QtQuick.Controls.Basic
import Tovar

// The account card, the way to the app check, the questions users ask most
// and the two support contacts.
PageScaffold {
    id: page
    objectName: "supportScreen"
    title: "계정 · 고객지원"
    embedded: false

    function copyContact(id, confirmation) {
        const action = ShellScope.copyActionOf(page)
        if (action && id.length > 0)
            action.copyWith(id, confirmation)
    }

    Flickable {
        id: flick
        KeepFocusInView {}
        objectName: "supportScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: AppScrollBar {}

        Column {
            id: column
            width: Math.min(520, flick.width - 32)
            x: (flick.width - width) / 2
            y: 20
            spacing: 16

            SurfaceCard {
                objectName: "accountCard"
                width: parent.width
                Column {
                    width: parent.width
                    spacing: 6
                    SectionLabel {
                        width: parent.width
                        text: "내 계정 정보"
                    }
                    Text {
                        objectName: "accountName"
                        width: parent.width
                        text: AppState.support.supportAccountName
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 22
                        font.weight: Font.Bold
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "accountSummary"
                        width: parent.width
                        text: AppState.account.accountSummary
                        color: Theme.textMuted
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                        bottomPadding: 8
                    }
                    OutlinedButton {
                        objectName: "loginEditButton"
                        width: parent.width
                        text: "로그인 정보 변경 · 로그아웃"
                        onClicked: ShellScope.showLoginEditSheet(page)
                    }
                }
            }

            SurfaceCard {
                objectName: "supportCard"
                width: parent.width
                Column {
                    width: parent.width
                    spacing: 10
                    SectionLabel {
                        width: parent.width
                        text: "고객지원 및 진단"
                    }
                    SupportButton {
                        objectName: "openAppCheckButton"
                        width: parent.width
                        markName: "checklist"
                        text: "앱 체크 (네트워크 진단) 열기"
                        onClicked: ShellScope.push(page, "qrc:/Tovar/ui/support/AppCheckScreen.qml")
                    }
                    Item { width: 1; height: 4 }
                    Repeater {
                        model: AppState.support.faqItems
                        FaqRow {
                            objectName: "faqRow" + index
                            width: parent ? parent.width : 0
                            question: modelData.question
                            answer: modelData.answer
                        }
                    }
                    Item { width: 1; height: 4 }
                    SupportButton {
                        objectName: "kakaoButton"
                        width: parent.width
                        markName: "kakao"
                        text: "카카오톡 고객센터 아이디 복사"
                        fillColor: Theme.tonal
                        labelColor: Theme.onTonal
                        borderColor: Theme.controlBorder
                        onClicked: page.copyContact(AppState.support.kakaoId, AppState.support.kakaoCopiedMessage)
                    }
                    SupportButton {
                        objectName: "wechatButton"
                        width: parent.width
                        markName: "wechat"
                        text: AppState.support.wechatCopyLabel
                        fillColor: Theme.tonal
                        labelColor: Theme.onTonal
                        borderColor: Theme.controlBorder
                        onClicked: page.copyContact(AppState.support.wechatId, AppState.support.wechatCopiedMessage)
                    }
                }
            }

            Text {
                objectName: "supportFooter"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: AppState.support.supportFooter
                color: Theme.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 12
                topPadding: 4
            }
        }
    }
}
