#include "ui/common/announcer.h"

#include <QAccessible>

namespace tovar {

Announcer::Announcer(QQuickItem* parent) : QQuickItem(parent) {}

void Announcer::setText(const QString& text) {
    if (text == text_) return;
    // The first text is where the window starts, not a change.
    const bool first = text_.isEmpty();
    text_ = text;
    emit textChanged();
    // Rare enough to send always; Qt drops it when no reader listens.
    if (first || text_.isEmpty()) return;
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    emit announced(text_);
}

}  // namespace tovar
