import QtQuick
import Tovar

// The library could not open its storage or build its objects. The box says
// what went wrong in words; the copy also takes the error's type and trace.
ErrorScreenFrame {
    id: root
    objectName: "startupErrorScreen"
    property string summary
    property string detail
    property ScreenAction retryAction: null
    property ClipboardAction copyAction: null
    readonly property bool busy: retryAction !== null && retryAction.busy

    message: copyAction ? copyAction.message : null

    Text {
        id: title
        objectName: "title"
        width: parent.width
        text: BootTexts.startupErrorTitle
        color: Brand.textColor
        font.family: Theme.fontFamily
        font.pixelSize: 24
        font.weight: Font.Bold
        font.letterSpacing: -0.4
        wrapMode: Text.Wrap
    }
    Text {
        id: explanation
        objectName: "explanation"
        width: parent.width
        text: BootTexts.startupErrorExplanation
        color: Brand.textMutedColor
        font.family: Theme.fontFamily
        font.pixelSize: 14
        lineHeight: 1.3
        wrapMode: Text.Wrap
    }
    DetailBox {
        width: parent.width
        // Both buttons stay on screen however long the detail is.
        maxHeight: root.availableHeight - title.height - explanation.height - buttons.height - 3 * root.spacing
        text: root.summary
    }
    Row {
        id: buttons
        width: parent.width
        spacing: 12
        FilledButton {
            objectName: "retryButton"
            width: (parent.width - parent.spacing) / 2
            text: BootTexts.startupRetryLabel(root.busy)
            enabled: root.retryAction !== null && !root.busy
            fillColor: Brand.accentColor
            labelColor: Brand.onAccentColor
            onClicked: root.retryAction.trigger()
        }
        OutlinedButton {
            objectName: "copyButton"
            width: (parent.width - parent.spacing) / 2
            height: Theme.filledButtonHeight
            text: BootTexts.copyLabel
            enabled: root.copyAction !== null
            labelColor: Brand.textColor
            borderColor: Brand.outlineColor
            onClicked: root.copyAction.copy(root.detail)
        }
    }
}
