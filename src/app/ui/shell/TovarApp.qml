import QtQuick
import Tovar

// The app once the controller exists: the theme follows its mode.
Rectangle {
    id: app
    objectName: "tovarApp"
    property StartupHost host: null

    color: Theme.background

    Binding {
        target: Theme
        property: "mode"
        value: AppState.settings.themeMode
    }

    AppRoot {
        anchors.fill: parent
        host: app.host
    }
}
