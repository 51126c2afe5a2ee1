/*
 * Watches the application's events and keeps the kind of the last press as a flag.
 */
#include "ui/common/input_mode.h"

#include <QCoreApplication>
#include <QEvent>

namespace tovar {

InputMode::InputMode(QObject* parent) : QObject(parent) {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

void InputMode::set(bool keyboard) {
    // Repeated key presses stop here, so bindings are notified only when the mode flips.
    if (keyboard_ == keyboard) return;
    keyboard_ = keyboard;
    emit keyboardChanged();
}

bool InputMode::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: set(true); break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin: set(false); break;
    default: break;
    }
    // The base filter returns false, so events are observed but not consumed.
    return QObject::eventFilter(watched, event);
}

}  // namespace tovar
