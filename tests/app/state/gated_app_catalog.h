#pragma once

#include "core/clock.h"
#include "domain/split_tunnel/app_catalog.h"

#include <chrono>
#include <memory>
#include <stdexcept>

namespace tovar::test {

// A catalogue that answers one clock second after each ask, so a test can see
// what happens while a load is running; counts the asks.
class GatedAppCatalog final : public AppCatalog {
public:
    explicit GatedAppCatalog(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

    QCoro::Task<QList<SplitTunnelApp>> list() override {
        ++asks;
        co_await clock_->sleep(std::chrono::seconds(1));
        if (fails) throw std::runtime_error("catalogue unavailable");
        co_return QList<SplitTunnelApp>(apps);
    }

    QList<SplitTunnelApp> apps;
    bool fails = false;
    int asks = 0;

private:
    std::shared_ptr<Clock> clock_;
};

}  // namespace tovar::test
