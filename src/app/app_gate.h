#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <exception>
#include <optional>

namespace tovar {

// A failure of opening, as the start-up error screen shows it.
struct StartupError {
    QString typeName;
    QString message;
    // type name, ": ", text
    QString text() const;
    // Describes the exception in flight or stored in e; the type name is the
    // unqualified class name.
    static StartupError from(std::exception_ptr e);
};

// Holds what start-up has produced so far: the controller once built, or the
// last failure of opening. Observers follow changed().
class StartupGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the start-up code")
    Q_PROPERTY(QObject* state READ state NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString trace READ trace NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
public:
    using QObject::QObject;

    // Sets the controller and clears any earlier failure.
    void attach(QObject* state);
    // Records a failure; the controller, if any, stays.
    void fail(const StartupError& error, const QString& trace = {});
    void notifyObservers() { emit changed(); }

    QObject* state() const { return state_; }
    bool hasError() const { return error_.has_value(); }
    std::optional<StartupError> error() const { return error_; }
    QString errorText() const { return error_ ? error_->text() : QString(); }
    QString trace() const { return trace_; }
    QString detail() const;
    // What the error screen shows: the error in its own words, without its
    // type or the trace, which go with the copied detail.
    QString summary() const;

signals:
    void changed();

private:
    QPointer<QObject> state_;
    std::optional<StartupError> error_;
    QString trace_;
};

}  // namespace tovar
