#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>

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
};

}  // namespace tovar
