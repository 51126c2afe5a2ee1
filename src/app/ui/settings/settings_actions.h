#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

#include <functional>

namespace tovar {

class AppState;
class UpdateFlow;

// What the settings page does with the update flow: a check that may end in
// the update dialog, and the version dialog's download entry.
class SettingsActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Checks and, when the page is still shown and the check found a newer
    // version with its information, opens the update dialog. Does nothing
    // while a check runs.
    static QCoro::Task<> checkThenOffer(QPointer<AppState> state, QPointer<UpdateFlow> flow, std::function<bool()> shown);
    // Opens the update dialog for the last check's update; false when there is none to offer.
    static bool offerLastUpdate(AppState* state, UpdateFlow* flow);

    Q_INVOKABLE static void checkForUpdateOn(QQuickItem* page, QObject* flow);
    Q_INVOKABLE static bool offerLastUpdateOn(QObject* flow);

    // Whether the item, its window and every ancestor are visible.
    static bool isShown(const QPointer<QQuickItem>& item);
};

}  // namespace tovar
