#pragma once

#include "domain/engine/tunnel_status.h"

#include <QString>

#include <optional>

namespace tovar {

class AppState;

// What the panel icon, its menu and the notifications read of the controller.
struct TunnelView {
    TunnelPhase phase = TunnelPhase::idle;
    bool verified = false;
    bool inFlight = false;  // a connect (with its fallbacks and checks) still runs
    bool signedIn = false;
    bool blocked = false;   // the block holds with no tunnel up or on the way: nothing gets out
    QString server;         // the chosen server's name
    QString error;          // the controller's last error, else the tunnel's message on error

    enum class Icon { idle, moving, connected, error, blocked };

    static TunnelView of(const AppState& s);

    bool up() const { return isUp(phase); }
    bool moving() const { return isMoving(phase) || inFlight; }
    // Up, and no connect step is left to run.
    bool settledUp() const { return up() && !inFlight; }
    // Neither up nor on the way.
    bool settledDown() const { return !up() && !moving(); }

    Icon icon() const;
    // The menu's first line: "연결 성공 · 서울 01", "연결 안 됨", …
    QString line() const;
    // The menu's connect entry: "연결" or "연결 해제".
    QString toggleLabel() const;

    bool operator==(const TunnelView&) const = default;
};

// A desktop notification the app wants shown.
struct Notice {
    enum class Kind { connected, disconnected, dropped, failed, switched, blocked };
    Kind kind;
    QString title;
    QString body;
    bool operator==(const Notice&) const = default;
};

// Which notice, if any, a change of the tunnel deserves. A stop the user asked
// for passes through "disconnecting" and is told as such; a cancelled connect
// (one that ends without an error) earns none.
class NoticeTracker {
public:
    std::optional<Notice> next(const TunnelView& now);

private:
    std::optional<Notice> tunnelNews(const TunnelView& now);

    TunnelView last_;
    bool haveLast_ = false;
    QString upOn_;             // the server of the last settled-up state; empty: not up
    bool attempt_ = false;     // a connect began since the last settled state
    bool stopping_ = false;    // "disconnecting" seen since the tunnel was up
    QString upError_;          // the error already shown while up
    bool blockTold_ = false;   // the present block was announced
};

}  // namespace tovar
