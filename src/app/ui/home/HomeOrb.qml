import QtQuick
import Tovar

// The home's orb, fed by the tunnel's state; a press connects or disconnects.
ConnectOrb {
    phase: AppState.phase
    verified: AppState.statusVerified
    blocked: AppState.internetBlocked
    elapsedText: AppState.elapsedText
    onActivated: AppState.toggleConnectionAsync()
}
