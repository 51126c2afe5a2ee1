/*
 * Holds the selected tab index and lets any item reach the shell it sits in. ShellScope walks up
 * the parent chain to find the shell, then reads its properties or invokes its methods by name.
 * Those name strings are therefore a contract with the shell: renaming one there still compiles
 * but breaks the call here.
 */
#include "ui/shell/shell_navigator.h"

#include <algorithm>

namespace tovar {

void ShellNavigator::go(int index) {
    // Out-of-range requests land on the nearest tab: with three tabs, go(5) selects 2 and go(-1)
    // selects 0.
    const int next = std::clamp(index, 0, kTabs - 1);
    if (next == index_) return;
    index_ = next;
    emit indexChanged();
}

QQuickItem* ShellScope::shellOf(QQuickItem* from) {
    // The search begins with the item itself. An ancestor whose property is missing or null is
    // passed over.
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

QQuickItem* ShellScope::push(QQuickItem* from, const QUrl& page, const QVariantMap& properties) {
    QQuickItem* shell = shellOf(from);
    QVariant pushed;
    // Arguments and result travel as QVariant, the type untyped QML functions use; invokeMethod()
    // matches on these types.
    if (!shell || !QMetaObject::invokeMethod(shell, "pushUrl", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, page),
                                             Q_ARG(QVariant, properties)))
        return nullptr;
    return pushed.value<QQuickItem*>();
}

bool ShellScope::showLoginEditSheet(QQuickItem* from) {
    QQuickItem* shell = shellOf(from);
    return shell && QMetaObject::invokeMethod(shell, "openLoginEditSheet");
}

namespace {
QObject* shellProperty(QQuickItem* from, const char* name) {
    QQuickItem* shell = ShellScope::shellOf(from);
    return shell ? shell->property(name).value<QObject*>() : nullptr;
}
}  // namespace

QObject* ShellScope::messageOf(QQuickItem* from) { return shellProperty(from, "message"); }
QObject* ShellScope::copyActionOf(QQuickItem* from) { return shellProperty(from, "copyAction"); }
QObject* ShellScope::updatesOf(QQuickItem* from) { return shellProperty(from, "updates"); }

}  // namespace tovar
