#include "ui/common/input_mode.h"

#include <QCoreApplication>
#include <QEvent>

#include <optional>

namespace tovar {

namespace {

std::optional<bool> byKeyboard(const QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: return true;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin: return false;
    default: return std::nullopt;
    }
}

// The last input since the application started. QML makes the singleton on
// first use, which is often inside the very key press that first gives a
// control the focus; without this, that first ring would stay hidden.
bool lastInputByKeyboard = false;

class InputWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (auto keyboard = byKeyboard(event)) lastInputByKeyboard = *keyboard;
        return QObject::eventFilter(watched, event);
    }
};

void watchInputFromTheStart() {
    auto* app = QCoreApplication::instance();
    app->installEventFilter(new InputWatch(app));
}
Q_COREAPP_STARTUP_FUNCTION(watchInputFromTheStart)

}  // namespace

InputMode::InputMode(QObject* parent) : QObject(parent), keyboard_(lastInputByKeyboard) {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

void InputMode::set(bool keyboard) {
    // Repeated key presses stop here, so bindings are notified only when the mode flips.
    if (keyboard_ == keyboard) return;
    keyboard_ = keyboard;
    emit keyboardChanged();
}

bool InputMode::eventFilter(QObject* watched, QEvent* event) {
    if (auto keyboard = byKeyboard(event)) set(*keyboard);
    return QObject::eventFilter(watched, event);
}

}  // namespace tovar
