/*
 * Answers the host's small service calls by method name. Opening a link first passes openableUrl,
 * then runs as a detached coroutine that replies when the launcher is done; the screen and battery
 * calls get fixed replies at once.
 */
#include "host/system_channel.h"

namespace tovar {

std::optional<QUrl> SystemChannel::openableUrl(const Json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    auto it = arguments.find("url");
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    const QUrl url(fromStd(it->get<std::string>()).trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    return url;
}

void SystemChannel::handleMethodCall(MethodCall call, MethodResult result) {
    const QString& m = call.method;
    if (m == QLatin1String("openUrl")) {
        const auto url = openableUrl(call.arguments);
        if (!url || !launcher_) {
            result.success(false);
            return;
        }
        // The lambda captures nothing and takes its values as parameters, since those are kept in
        // the coroutine's frame while captures would vanish with the temporary lambda. The
        // launcher is a plain pointer and must outlive the launch.
        [](UrlLauncher* launcher, QUrl u, MethodResult r) -> QCoro::Task<> {
            bool opened = false;
            try {
                opened = co_await launcher->launch(u);
            } catch (...) {
                // A throwing launcher is reported as false, so the caller still gets its reply.
                opened = false;
            }
            r.success(opened);
        }(launcher_, *url, result);
    } else if (m == QLatin1String("setKeepScreenOn")) {
        result.success(nullptr);
    } else if (m == QLatin1String("isIgnoringBatteryOptimizations")) {
        result.success(true);
    } else if (m == QLatin1String("requestIgnoreBatteryOptimizations")) {
        result.success(false);
    } else {
        result.notImplemented();
    }
}

}  // namespace tovar
