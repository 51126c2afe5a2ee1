import QtQuick
import Tovar

// The root of the UI: the library opening, its failure, or the app.
Rectangle {
    id: root
    objectName: "startupHost"
    property StartupHost host: null
    readonly property bool attached: host !== null && host.gate.state !== null
    readonly property bool failed: host !== null && host.gate.hasError

    color: Brand.backgroundColor

    Loader {
        id: page
        objectName: "startupPage"
        anchors.fill: parent
        sourceComponent: root.attached ? app : (root.failed ? startupError : splash)
    }

    Component {
        id: splash
        StartupSplash {}
    }
    Component {
        id: startupError
        StartupErrorScreen {
            summary: root.host.gate.summary
            detail: root.host.gate.detail
            retryAction: root.host.retryAction
            copyAction: root.host.copyAction
        }
    }
    Component {
        id: app
        TovarApp {
            host: root.host
        }
    }
}
