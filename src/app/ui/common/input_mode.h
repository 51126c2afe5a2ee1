#pragma once

#include <QObject>
#include <QQmlEngine>

namespace tovar {

// Whether the user is driving the window by keyboard: true after a key
// press, false after a mouse press or a touch. The focus ring shows only in
// keyboard mode, so a click does not leave a ring behind.
class InputMode : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool keyboard READ keyboard NOTIFY keyboardChanged)
public:
    explicit InputMode(QObject* parent = nullptr);
    bool keyboard() const { return keyboard_; }

signals:
    void keyboardChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set(bool keyboard);
    bool keyboard_ = false;
};

}  // namespace tovar
