import QtQuick
import Tovar

// The home's orb, fed by the tunnel's state; a press connects or disconnects.
ConnectOrb {
    phase: AppState.connection.phase
    verified: AppState.connection.statusVerified
    blocked: AppState.connection.internetBlocked
    elapsedText: AppState.connection.elapsedText
    onActivated: AppState.toggleConnectionAsync()
}
