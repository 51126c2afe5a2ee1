#include "ui/shell/shell_navigator.h"

#include <algorithm>

namespace tovar {

void ShellNavigator::go(int index) {
    const int next = std::clamp(index, 0, kTabs - 1);
    if (next == index_) return;
    index_ = next;
    emit indexChanged();
}

QQuickItem* ShellScope::shellOf(QQuickItem* from) {
    for (QQuickItem* item = from; item; item = item->parentItem())
        if (item->property("shellNavigator").value<ShellNavigator*>()) return item;
    return nullptr;
}

ShellNavigator* ShellScope::maybeOf(QQuickItem* from) {
    QQuickItem* shell = shellOf(from);
    return shell ? shell->property("shellNavigator").value<ShellNavigator*>() : nullptr;
}

void ShellScope::goTo(QQuickItem* from, int index) {
    if (auto* nav = maybeOf(from)) nav->go(index);
}

bool ShellScope::showHomeMenu(QQuickItem* from) {
    QQuickItem* shell = shellOf(from);
    return shell && QMetaObject::invokeMethod(shell, "openHomeMenu");
}

}  // namespace tovar
