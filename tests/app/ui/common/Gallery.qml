import QtQuick
import QtQuick.Controls.Basic
import Tovar

// Every shared piece once, for the test and for review.
Rectangle {
    id: root
    property int taps: 0
    width: 720
    height: 560
    color: Theme.background

    Column {
        x: 24
        y: 20
        width: 320
        spacing: 14
        SectionLabel { text: "버튼" }
        FilledButton { objectName: "filled"; width: parent.width; text: "다시 시도" }
        OutlinedButton { width: parent.width; text: "오류 내용 복사" }
        TextButton { text: "자세히 보기" }
        SectionLabel { text: "입력" }
        AppTextField { width: parent.width; placeholderText: "이메일" }
        AppSwitch { text: "자동 연결"; checked: true }
        AppSwitch { text: "케스토패스" }
        AppProgressBar { width: parent.width; value: 0.6 }
    }
    Column {
        x: 372
        y: 20
        width: 320
        spacing: 14
        SectionLabel { text: "카드와 표시" }
        SurfaceCard {
            width: parent.width
            height: 86
            tappable: true
            Text { text: "서버 목록 새로고침"; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: 15 }
        }
        Row {
            spacing: 8
            StatusPill { label: "연결됨"; tone: Theme.success; icon: "check" }
            StatusPill { label: "오류"; tone: Theme.danger; icon: "alert" }
            StatusPill { label: "PRX"; tone: Theme.violet; icon: "bolt" }
        }
        Row {
            spacing: 10
            CircleIconButton { objectName: "refreshButton"; iconName: "refresh"; tooltip: "서버 목록 새로고침"; onClicked: root.taps++ }
            CircleIconButton { objectName: "busyButton"; iconName: "refresh"; busy: true; onClicked: root.taps++ }
            CircleIconButton { iconName: "menu"; tooltip: "메뉴" }
            ProgressRing { size: 28 }
        }
        Rectangle {
            width: parent.width
            height: 60
            radius: Theme.snackBarRadius
            color: Theme.surfaceAlt
            Text {
                anchors.centerIn: parent
                text: "복사했습니다. 문의에 붙여 넣어 주세요."
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }
    }
}
