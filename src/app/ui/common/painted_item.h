#pragma once

#include "ui/common/drawn_item.h"

namespace tovar {

// A painted item whose properties all notify one changed() and repaint it.
class PaintedItem : public DrawnItem {
    Q_OBJECT
public:
    explicit PaintedItem(QQuickItem* parent = nullptr) : DrawnItem(parent) { setAntialiasing(true); }

signals:
    void changed();

protected:
    // Sets field; on a real change notifies and schedules a repaint. True when it changed.
    template <typename T>
    bool assign(T& field, const T& v) {
        if (field == v) return false;
        field = v;
        emit changed();
        update();
        return true;
    }
};

}  // namespace tovar
