#pragma once

#include "core/json.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace tovar::test {

// Runs tools/demo-service on ports the system picks and talks to its admin
// interface. Admin calls block on a plain socket, without an event loop, so no
// client coroutine moves while a test sets up a fault.
class DemoServiceFixture {
public:
    DemoServiceFixture() = default;
    ~DemoServiceFixture();
    DemoServiceFixture(const DemoServiceFixture&) = delete;
    DemoServiceFixture& operator=(const DemoServiceFixture&) = delete;

    // The program: $TOVAR_DEMO_SERVICE, else <build>/tools/demo-service/demo-service.
    static QString program();

    // False (with error()) when the program is missing or does not get ready.
    // readyMs bounds the wait for its ready line (a large seed takes longer to load).
    bool start(const QStringList& extraArgs = {}, int readyMs = 5000);
    void stop();
    bool running() const;
    QString error() const { return error_; }

    int port(int base) const { return ports_.at(static_cast<size_t>(base)); }
    int adminPort() const { return adminPort_; }
    // "http://127.0.0.1:<port>/api/v1/xray-app"
    QString baseUrl(int base) const;
    // What the log shows for that base.
    QString host(int base) const;

    // One admin request; the decoded answer, or a discarded value when it failed.
    Json admin(const QString& method, const QString& path, const Json& body = Json::object()) const;
    Json stats() const;
    // Fault fields: base, method, path, status, body, body_bytes, chunked, delay_ms, close, times.
    int addFault(const Json& fault) const;
    void clearFaults() const;
    void setDown(int base, bool down) const;
    void reset() const;
    void revokeTokens() const;
    // Requests seen for "METHOD /path" (path below the API base); base -1 for all.
    int requests(const QString& key, int base = -1) const;
    Json lastBody(const QString& key) const;
    // Whether the last such request carried an Authorization header.
    bool hadAuth(const QString& key) const;
    QString username() const;
    QString password() const;

private:
    std::unique_ptr<QProcess> process_;
    std::vector<int> ports_;
    int adminPort_ = 0;
    QString error_;
    mutable Json account_;
};

}  // namespace tovar::test
