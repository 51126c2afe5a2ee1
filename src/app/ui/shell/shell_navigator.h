#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>
#include <QVariantMap>

namespace tovar {

// The shell's tab index. go() keeps it to the three tabs and notifies only
// when it really changes.
class ShellNavigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int index READ index NOTIFY indexChanged)
public:
    static constexpr int kTabs = 3;
    using QObject::QObject;

    int index() const { return index_; }
    Q_INVOKABLE void go(int index);

signals:
    void indexChanged();

private:
    int index_ = 0;
};

// Reaches the shell above an item: the nearest ancestor that carries a
// `shellNavigator` property. Calls from outside any shell do nothing.
class ShellScope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QQuickItem* shellOf(QQuickItem* from);
    Q_INVOKABLE static ShellNavigator* maybeOf(QQuickItem* from);
    Q_INVOKABLE static void goTo(QQuickItem* from, int index);
    // Opens the home menu of the shell above; false without a shell.
    Q_INVOKABLE static bool showHomeMenu(QQuickItem* from);
    // Pushes a page (a QML file, with initial properties) over the shell; its
    // back() signal pops it. The page, or none without a shell.
    Q_INVOKABLE static QQuickItem* push(QQuickItem* from, const QUrl& page, const QVariantMap& properties = {});
    // Opens a fresh login edit sheet; false without a shell.
    Q_INVOKABLE static bool showLoginEditSheet(QQuickItem* from);
    // What the shell hands to its screens: the snack bar, the clipboard
    // action and the update flow; none outside a shell.
    Q_INVOKABLE static QObject* messageOf(QQuickItem* from);
    Q_INVOKABLE static QObject* copyActionOf(QQuickItem* from);
    Q_INVOKABLE static QObject* updatesOf(QQuickItem* from);
};

}  // namespace tovar
