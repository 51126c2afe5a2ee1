#pragma once

#include "platform/clipboard.h"
#include "ui/common/transient_message.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <memory>

namespace tovar {

// Copies a text to the clipboard and confirms it with a transient message.
class ClipboardAction : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made in C++ with the clipboard plug-in")
    Q_PROPERTY(TransientMessage* message READ message CONSTANT)
public:
    ClipboardAction(std::shared_ptr<Clipboard> clipboard, TransientMessage* message, QObject* parent = nullptr);

    static QString copiedMessage();

    // Copies text and shows copiedMessage().
    Q_INVOKABLE void copy(const QString& text);
    Q_INVOKABLE void copyWith(const QString& text, const QString& confirmation);

    TransientMessage* message() const { return message_; }

private:
    std::shared_ptr<Clipboard> clipboard_;
    QPointer<TransientMessage> message_;
};

}  // namespace tovar
