#pragma once

#include "core/clock.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>

namespace tovar {

// The text of a snack bar: shown for a while, then gone. A new message
// replaces the one on screen and gets the full time.
class TransientMessage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made in C++ with the app's clock")
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
public:
    static constexpr Ms kDuration{4000};

    explicit TransientMessage(std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~TransientMessage() override;

    Q_INVOKABLE void show(const QString& text);
    void show(const QString& text, Ms duration);
    Q_INVOKABLE void hide();

    QString text() const { return text_; }
    bool shown() const { return shown_; }

signals:
    void changed();

private:
    std::shared_ptr<Clock> clock_;
    TimerHandle timer_;
    QString text_;
    bool shown_ = false;
};

}  // namespace tovar
