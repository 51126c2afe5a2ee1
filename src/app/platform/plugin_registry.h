#pragma once

#include "core/clock.h"
#include "platform/clipboard.h"
#include "platform/device_info.h"
#include "platform/package_info.h"
#include "platform/preference_store.h"
#include "platform/resolver.h"
#include "platform/secure_store.h"
#include "platform/system_events.h"
#include "platform/url_launcher.h"

#include <QNetworkAccessManager>

#include <functional>
#include <memory>

namespace tovar {

class BinaryMessenger;

// What the app reaches of the platform. The host fills it (device information,
// secure store, package information, preferences, then the rest) before the
// library's main runs; tests fill it with fakes. Logic code reaches no global.
struct PluginRegistry {
    std::shared_ptr<DeviceInfo> deviceInfo;
    std::shared_ptr<SecureStore> secureStore;
    std::shared_ptr<PackageInfo> packageInfo;
    std::shared_ptr<PreferenceStoreOpener> preferences;
    std::shared_ptr<Resolver> resolver;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<UrlLauncher> urlLauncher;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<SystemEvents> systemEvents;
    std::function<QNetworkAccessManager*()> networkFactory;
    BinaryMessenger* messenger = nullptr;
};

// The Qt implementations with this machine's defaults.
PluginRegistry makeQtPlugins(BinaryMessenger* messenger);

}  // namespace tovar
