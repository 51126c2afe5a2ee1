import QtQuick
import Tovar

// The controller's bootstrap failed while nobody is signed in.
ErrorScreenFrame {
    id: root
    objectName: "bootErrorScreen"
    property string errorText
    property ScreenAction retryAction: null
    property ClipboardAction copyAction: null
    readonly property bool busy: retryAction !== null && retryAction.busy

    message: copyAction ? copyAction.message : null

    Text {
        id: title
        objectName: "title"
        width: parent.width
        text: BootTexts.bootErrorTitle
        color: Brand.textColor
        font.family: Theme.fontFamily
        font.pixelSize: 24
        font.weight: Font.Bold
        font.letterSpacing: -0.4
        wrapMode: Text.Wrap
    }
    DetailBox {
        width: parent.width
        // Both buttons stay on screen however long the detail is.
        maxHeight: root.availableHeight - title.height - buttons.height - 2 * root.spacing
        text: root.errorText
    }
    Row {
        id: buttons
        width: parent.width
        spacing: 12
        FilledButton {
            objectName: "retryButton"
            width: (parent.width - parent.spacing) / 2
            text: BootTexts.bootRetryLabel(root.busy)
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
            onClicked: root.copyAction.copy(root.errorText)
        }
    }
}
