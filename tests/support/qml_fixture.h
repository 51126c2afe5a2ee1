#pragma once

#include <QList>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>

#include <memory>

namespace tovar::test {

// Loads a QML file offscreen (software backend), collects every QML warning
// and error, and can grab the window as a PNG.
class QmlFixture {
public:
    QmlFixture();
    ~QmlFixture();

    QQmlApplicationEngine& engine() { return *engine_; }
    // Loads a window or an item (an item is put in a window of the given size).
    // False, with the errors in errors(), when loading failed.
    bool load(const QUrl& url, QSize size = QSize(1120, 760));
    QQuickWindow* window() const { return window_; }
    QQuickItem* root() const;
    const QList<QQmlError>& errors() const { return errors_; }
    QString errorText() const;

    // Renders and writes NAME.png in the test output folder; returns its path.
    QString grab(const QString& name);

    // Depth-first search over visual children (delegates included).
    static QQuickItem* findItem(QQuickItem* from, const QString& objectName);

private:
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
    std::unique_ptr<QQuickWindow> ownWindow_;
    QList<QQmlError> errors_;
};

// True when every character of text has a glyph in the given font family (no tofu).
bool rendersWithoutTofu(const QString& text, const QFont& font);

}  // namespace tovar::test
