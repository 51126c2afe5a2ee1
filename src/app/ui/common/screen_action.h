#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>

#include <functional>

namespace tovar {

// An operation a screen starts with a button (retry and the like). While it
// runs it is busy and further triggers are ignored, so a double press starts
// it once.
class ScreenAction : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made in C++ around an operation")
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    using Operation = std::function<QCoro::Task<>()>;
    explicit ScreenAction(Operation op, QObject* parent = nullptr);

    // Starts the operation unless it is already running.
    Q_INVOKABLE void trigger();
    bool busy() const { return busy_; }

signals:
    void busyChanged();
    // After each run, whether it succeeded or raised.
    void finished();

private:
    QCoro::Task<> run();
    Operation op_;
    bool busy_ = false;
};

}  // namespace tovar
