#pragma once

#include "core/clock.h"
#include "data/api/api_client.h"
#include "data/local/app_storage.h"
#include "domain/engine/tunnel_engine.h"
#include "domain/engine/tunnel_resolver_probe.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "platform/method_channel.h"
#include "services/latency_probe.h"
#include "state/app_state.h"
#include "support/demo_service_fixture.h"
#include "support/fake_plugins.h"
#include "support/pending_task.h"
#include "support/scripted_host_channel.h"

#include <memory>

namespace tovar::test {

// A real controller over the real client (against the demo service), the real
// engine (against a scripted host), in-memory plug-ins and a manual clock.
class StateRig {
public:
    StateRig();
    ~StateRig();

    // Starts the demo service; false with a message in error() when it cannot.
    bool startService(const QStringList& extraArgs = {});
    // Builds client, storage, engine and controller over what is set up so far.
    void build();
    // Runs the bootstrap to its end.
    bool boot();
    // Signs in with the demo account; the login's answer (none on success).
    std::optional<QString> signIn();
    QString error() const { return error_; }

    // Lets the work the controller started in the background (account,
    // support, bypass lists) finish, so nothing resumes after the rig is gone:
    // runs the loop until the service has seen no new request for a while.
    void settle();

    // A stored session, as an earlier run would have left it.
    void storeSession(qint64 expiresInSec = 3000);
    // Service started, stored session, booted, and the demo catalogue loaded.
    bool signedInWithCatalogue();
    // The catalogue row with this id; the catalogue must hold it.
    const VpnServer& server(const QString& id) const;
    // Runs an operation while stepping the manual clock past the engine's polls.
    template <typename T>
    bool drive(Pending<T>& op, Ms step = Ms(250), int maxSteps = 400) {
        for (int i = 0; i < maxSteps && !op.done(); ++i) {
            op.wait(20);
            if (!op.done()) clock->advance(step);
        }
        return op.done();
    }

    std::shared_ptr<ManualClock> clock;
    DemoServiceFixture demo;
    // Never deleted: work a test left running may still reach it after the rig is gone.
    BinaryMessenger& messenger;
    std::unique_ptr<ScriptedHost> host;
    std::shared_ptr<MemoryPreferenceStore> prefs;
    std::shared_ptr<MemoryPreferenceOpener> opener;
    std::shared_ptr<FakeSecureStore> secure;
    std::shared_ptr<FakeDeviceInfo> device;
    std::shared_ptr<FakePackageInfo> package;
    std::shared_ptr<FakeResolver> resolver;
    std::shared_ptr<FakeSystemEvents> events;
    // None: the platform's (always empty) catalogue; set before build().
    std::shared_ptr<AppCatalog> appCatalog;
    // None: the real probe; set before build().
    std::shared_ptr<LatencyProbe> latencyProbe;
    // None: the real probe on port 53; set before build().
    std::shared_ptr<TunnelResolverProbe> resolverProbe;
    static inline const SingBoxConfigBuilder builder{};
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<AppStorage> storage;
    std::shared_ptr<TunnelEngine> engine;
    std::unique_ptr<AppState> state;

private:
    QString error_;
};

}  // namespace tovar::test
