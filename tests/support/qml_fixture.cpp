/*
 * Hosts one QML scene for a test: the engine loads it, a window shows it, and warnings gather in
 * one list from construction on. A root that is a window is shown as it is, while a root item is
 * placed in a window the fixture owns. load() has to succeed before root() and grab() give
 * anything useful.
 */
#include "qml_fixture.h"

#include "test_registry.h"

#include <QGlyphRun>
#include <QImage>
#include <QQmlComponent>
#include <QTextLayout>
#include <QtTest/QtTest>

namespace tovar::test {

QmlFixture::QmlFixture() : engine_(std::make_unique<QQmlApplicationEngine>()) {
    engine_->addImportPath(QStringLiteral("qrc:/"));
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { errors_ += w; });
}

QmlFixture::~QmlFixture() {
    // The engine goes down here and not with the members, because errors_ is declared last and
    // would be destroyed first, while the engine's warning handler still writes to it.
    ownWindow_.reset();
    engine_.reset();
}

bool QmlFixture::load(const QUrl& url, QSize size) {
    QQmlComponent component(engine_.get(), url);
    if (component.isError()) {
        errors_ += component.errors();
        return false;
    }
    QObject* obj = component.create();
    if (!obj) {
        errors_ += component.errors();
        return false;
    }
    QQmlEngine::setObjectOwnership(obj, QQmlEngine::JavaScriptOwnership);
    // The engine becomes the QObject parent, so the root object is deleted with the engine whether
    // it is a window or an item.
    obj->setParent(engine_.get());
    if (auto* w = qobject_cast<QQuickWindow*>(obj)) {
        window_ = w;
    } else if (auto* item = qobject_cast<QQuickItem*>(obj)) {
        ownWindow_ = std::make_unique<QQuickWindow>();
        ownWindow_->resize(size);
        item->setParentItem(ownWindow_->contentItem());
        item->setSize(size);
        window_ = ownWindow_.get();
    } else {
        return false;
    }
    window_->resize(size);
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_)) return false;
    // The list is not cleared between loads, so a warning from an earlier load makes this one
    // return false too.
    return errors_.isEmpty();
}

QQuickItem* QmlFixture::root() const {
    if (!window_) return nullptr;
    if (ownWindow_) {
        const auto kids = window_->contentItem()->childItems();
        return kids.isEmpty() ? nullptr : kids.first();
    }
    return window_->contentItem();
}

QString QmlFixture::errorText() const {
    QStringList out;
    for (const auto& e : errors_) out << e.toString();
    return out.join(QLatin1Char('\n'));
}

QString QmlFixture::grab(const QString& name) {
    if (!window_) return {};
    // For review pictures (scripts/screenshots) let transitions and colour
    // animations end first, so a tab is not caught half-selected. Animations
    // run on real time; the tests themselves do not wait.
    if (qEnvironmentVariableIsSet("TOVAR_SETTLE_ANIMATIONS")) QTest::qWait(300);
    const QImage img = window_->grabWindow();
    const QString path = outputDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    if (img.isNull() || !img.save(path)) return {};
    return path;
}

QQuickItem* QmlFixture::findItem(QQuickItem* from, const QString& objectName) {
    if (!from) return nullptr;
    if (from->objectName() == objectName) return from;
    for (auto* child : from->childItems())
        if (auto* found = findItem(child, objectName)) return found;
    return nullptr;
}

bool rendersWithoutTofu(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    // Empty text produces no glyph runs and counts as not rendered.
    if (runs.isEmpty()) return false;
    for (const auto& run : runs)
        for (auto idx : run.glyphIndexes())
            if (idx == 0) return false;
    return true;
}

}  // namespace tovar::test
