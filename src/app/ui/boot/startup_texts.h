#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace tovar {

// Lines of a trace kept in the start-up error detail.
inline constexpr int kStartupTraceLines = 12;

// The detail shown and copied on the start-up error screen: the error text,
// then, when a trace is present, a blank line and its first lines.
QString startupErrorDetail(const QString& errorText, const QString& trace);

// The texts of the start-up screens.
class BootTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString startupErrorTitle READ startupErrorTitle CONSTANT)
    Q_PROPERTY(QString startupErrorExplanation READ startupErrorExplanation CONSTANT)
    Q_PROPERTY(QString bootErrorTitle READ bootErrorTitle CONSTANT)
    Q_PROPERTY(QString copyLabel READ copyLabel CONSTANT)
public:
    using QObject::QObject;
    static QString startupErrorTitle();
    static QString startupErrorExplanation();
    static QString bootErrorTitle();
    static QString copyLabel();
    // Shown for an error that carries no words of its own.
    static QString startupErrorUnknown();
    // "다시 시도", or what the button reads while the retry runs.
    Q_INVOKABLE static QString startupRetryLabel(bool busy);
    Q_INVOKABLE static QString bootRetryLabel(bool busy);
};

}  // namespace tovar
