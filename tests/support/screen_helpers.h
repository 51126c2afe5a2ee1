#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QtTest/QtTest>

namespace tovar::test {

// Presses the left button in the middle of an item.
inline void clickItem(QQuickWindow* w, QQuickItem* item, int clicks = 1) {
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    if (clicks == 2)
        QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, at);
    else
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
}

// Whether the item and all its ancestors are visible.
inline bool shownOnScreen(QQuickItem* item) {
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible()) return false;
    return item != nullptr;
}

// The first item named so that is really on screen.
inline QQuickItem* findShown(QQuickItem* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name && shownOnScreen(from)) return from;
    for (auto* child : from->childItems())
        if (auto* found = findShown(child, name)) return found;
    return nullptr;
}

inline QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

}  // namespace tovar::test
