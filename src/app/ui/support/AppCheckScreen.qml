import QtQuick
import QtQuick.Controls.Basic
import Tovar

// Runs the app check once the page is on screen, lists what it found and
// copies the report for support.
PageScaffold {
    id: page
    objectName: "appCheckScreen"
    title: "앱 체크"
    embedded: false

    function copyReport() {
        const action = ShellScope.copyActionOf(page)
        if (action)
            action.copyWith(AppState.diagnosticsReportText(), AppState.support.diagnosticsCopiedMessage)
    }

    Flickable {
        id: flick
        KeepFocusInView {}
        objectName: "appCheckScroll"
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
                objectName: "helpCard"
                width: parent.width
                Column {
                    width: parent.width
                    spacing: 12
                    Text {
                        width: parent.width
                        text: "문제가 생겼나요?"
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 17
                        font.weight: Font.Bold
                    }
                    Repeater {
                        model: ["앱 체크에서 진단하기를 눌러 원인을 확인해요.",
                                "안내대로 해도 안 되면 내용 복사를 눌러요.",
                                "문의할 때 복사한 내용을 붙여 넣어 보내 주세요."]
                        Row {
                            objectName: "step" + (index + 1)
                            width: parent ? parent.width : 0
                            spacing: 10
                            Rectangle {
                                width: 22
                                height: 22
                                radius: 11
                                color: Theme.primaryContainer
                                Text {
                                    anchors.centerIn: parent
                                    text: index + 1
                                    color: Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 12
                                    font.weight: Font.Bold
                                }
                            }
                            Text {
                                width: parent.width - 32
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                    Item { width: 1; height: 2 }
                    SupportButton {
                        objectName: "diagnoseButton"
                        width: parent.width
                        markName: "checklist"
                        busy: AppState.support.diagnosing
                        enabled: !AppState.support.diagnosing
                        text: AppState.support.diagnoseButtonLabel
                        onClicked: AppState.runDiagnosticsAsync()
                    }
                }
            }

            ProgressRing {
                objectName: "diagnosticsBusy"
                anchors.horizontalCenter: parent.horizontalCenter
                size: 32
                running: results.count === 0 && AppState.support.diagnosing
            }
            Text {
                objectName: "diagnosticsPlaceholder"
                visible: results.count === 0
                width: parent.width
                topPadding: 12
                horizontalAlignment: Text.AlignHCenter
                text: AppState.support.diagnosticsPlaceholder
                color: Theme.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }

            SurfaceCard {
                objectName: "resultsCard"
                visible: results.count > 0
                width: parent.width
                Column {
                    width: parent.width
                    spacing: 12
                    Repeater {
                        id: results
                        model: AppState.support.diagnosticsModel
                        Row {
                            objectName: "diagnosticRow"
                            width: parent ? parent.width : 0
                            spacing: 10
                            property bool entryOk: model.ok
                            SupportMark {
                                objectName: model.ok ? "okMark" : "failedMark"
                                width: 18
                                height: 18
                                name: model.ok ? "checkCircle" : "error"
                                color: model.ok ? Theme.success : Theme.danger
                            }
                            Text {
                                objectName: "diagnosticTitle"
                                width: 82
                                text: model.title
                                textFormat: Text.PlainText
                                color: Theme.textMuted
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                wrapMode: Text.Wrap
                            }
                            Text {
                                objectName: "diagnosticDetail"
                                width: parent.width - 82 - 18 - 20
                                text: model.detail
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }

            SupportButton {
                objectName: "copyReportButton"
                visible: results.count > 0
                width: parent.width
                iconName: "copy"
                text: "내용 복사"
                fillColor: Theme.tonal
                labelColor: Theme.onTonal
                borderColor: Theme.controlBorder
                onClicked: page.copyReport()
            }
        }
    }

    Component.onCompleted: {
        const w = page.Window.window
        if (w)
            w.frameSwapped.connect(function once() {
                w.frameSwapped.disconnect(once)
                AppState.runDiagnosticsAsync()
            })
        else
            Qt.callLater(AppState.runDiagnosticsAsync)
    }
}
