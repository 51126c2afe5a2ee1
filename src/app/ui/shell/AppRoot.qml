import QtQuick
import Tovar

// Splash while booting, the boot error, the shell or the login screen.
Item {
    id: root
    objectName: "appRoot"
    property StartupHost host: null
    readonly property string page: AppState.account.rootPage

    Loader {
        objectName: "rootPage"
        anchors.fill: parent
        sourceComponent: {
            switch (root.page) {
            case "splash": return splash
            case "bootError": return bootError
            case "shell": return shell
            default: return login
            }
        }
    }

    Component {
        id: splash
        SplashScreen {}
    }
    Component {
        id: bootError
        BootErrorScreen {
            errorText: AppState.account.bootError
            retryAction: root.host ? root.host.bootRetryAction : null
            copyAction: root.host ? root.host.copyAction : null
        }
    }
    Component {
        id: shell
        AppShell {
            message: root.host ? root.host.appMessage : null
            updates: root.host ? root.host.updates : null
            copyAction: root.host ? root.host.copyAction : null
        }
    }
    Component {
        id: login
        LoginScreen {}
    }
}
