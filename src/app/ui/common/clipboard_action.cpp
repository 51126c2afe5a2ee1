/*
 * Puts a text on the clipboard and then shows a confirmation, with a stock wording unless the
 * caller gives one.
 */
#include "ui/common/clipboard_action.h"

namespace tovar {

ClipboardAction::ClipboardAction(std::shared_ptr<Clipboard> clipboard, TransientMessage* message, QObject* parent)
    : QObject(parent), clipboard_(std::move(clipboard)), message_(message) {}

QString ClipboardAction::copiedMessage() { return QStringLiteral("복사했습니다. 문의에 붙여 넣어 주세요."); }

void ClipboardAction::copy(const QString& text) { copyWith(text, copiedMessage()); }

void ClipboardAction::copyWith(const QString& text, const QString& confirmation) {
    if (clipboard_) clipboard_->setText(text);
    // The QPointer reads null once the message object is destroyed.
    if (message_) message_->show(confirmation);
}

}  // namespace tovar
