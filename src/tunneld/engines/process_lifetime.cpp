#include "tunneld/engines/engine.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace tovar::tunneld {

void endWithDaemon(QProcess& p) {
    // A daemon killed outright must not leave an engine holding routes and a tunnel; SIGTERM lets it undo them.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

}  // namespace tovar::tunneld
