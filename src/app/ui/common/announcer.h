#pragma once

#include <QQuickItem>
#include <QString>

namespace tovar {

// A live line for screen readers: each new text is announced as an alert,
// wherever the focus is. Draws nothing.
class Announcer : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    explicit Announcer(QQuickItem* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);

signals:
    void textChanged();
    // Each text told to the screen reader.
    void announced(const QString& text);

private:
    QString text_;
};

}  // namespace tovar
