/*
 * Turns the failure of opening into something a screen can show, and holds the outcome of start-up
 * for its observers. A caught exception goes through StartupError::from, which splits it into a
 * class name and a message; the gate keeps that beside the controller and derives its texts on
 * demand. Both setters store first and notify last, because observers read the gate back when
 * changed() arrives.
 */
#include "app_gate.h"

#include "ui/boot/startup_texts.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tovar {

namespace {

QString unqualifiedName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
    // Strip namespaces but not what a template argument carries.
    const int angle = name.indexOf(QLatin1Char('<'));
    // With "tovar::StoreOpenTimeout" the cut is at 5 and "StoreOpenTimeout" remains; without a '<'
    // the search starts from the end (-1).
    const int cut = name.lastIndexOf(QStringLiteral("::"), angle < 0 ? -1 : angle);
    return cut < 0 ? name : name.mid(cut + 2);
}

}  // namespace

QString StartupError::text() const { return typeName + QStringLiteral(": ") + message; }

StartupError StartupError::from(std::exception_ptr e) {
    if (!e) return {QStringLiteral("UnknownError"), QString()};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return {unqualifiedName(typeid(ex)), QString::fromUtf8(ex.what())};
    } catch (...) {
        // A thrown value outside std::exception has no what(), so the message stays empty and
        // summary() falls back to its general text.
        const std::type_info* t = abi::__cxa_current_exception_type();
        return {t ? unqualifiedName(*t) : QStringLiteral("UnknownError"), QString()};
    }
}

void StartupGate::attach(QObject* state) {
    state_ = state;
    error_.reset();
    trace_.clear();
    notifyObservers();
}

void StartupGate::fail(const StartupError& error, const QString& trace) {
    error_ = error;
    trace_ = trace;
    notifyObservers();
}

QString StartupGate::detail() const { return error_ ? startupErrorDetail(error_->text(), trace_) : QString(); }

QString StartupGate::summary() const {
    if (!error_) return {};
    return error_->message.isEmpty() ? BootTexts::startupErrorUnknown() : error_->message;
}

}  // namespace tovar
