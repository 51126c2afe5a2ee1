/*
 * Keeps one message and one timer that hides it.
 */
#include "ui/common/transient_message.h"

namespace tovar {

TransientMessage::TransientMessage(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)) {}

// The timer's callback captures this, so it must not fire after destruction.
TransientMessage::~TransientMessage() { timer_.cancel(); }

void TransientMessage::show(const QString& text) { show(text, kDuration); }

void TransientMessage::show(const QString& text, Ms duration) {
    // Cancelled first, or the previous message's timeout would hide the new text early.
    timer_.cancel();
    text_ = text;
    shown_ = true;
    emit changed();
    timer_ = clock_->singleShot(duration, [this] { hide(); });
}

void TransientMessage::hide() {
    timer_.cancel();
    if (!shown_) return;
    shown_ = false;
    emit changed();
}

}  // namespace tovar
