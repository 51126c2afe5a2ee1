#include "state/app_state.h"

#include "ui/home/connect_orb_state.h"

namespace tovar {

bool AppState::internetBlocked() const {
    return trafficBlocked_ && !status_.isUp() && !status_.isMoving() && !connectInFlight_;
}

QString AppState::stateHeadline() const {
    return ConnectOrbState::headline(status_.phase, status_.verified, internetBlocked());
}

}  // namespace tovar
