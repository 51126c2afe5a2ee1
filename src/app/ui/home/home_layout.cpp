/*
 * Works out the home screen's orb size and centred column width from the available space, which
 * two setters store and announce through one shared signal.
 */
#include "ui/home/home_layout.h"

#include <algorithm>

namespace tovar {

qreal HomeLayout::orbSizeFor(qreal width, qreal height) {
    if (isWide(width)) return std::clamp(height * 0.30, 148.0, 208.0);
    return std::clamp(std::min(width * 0.40, height * 0.24), 112.0, 172.0);
}

qreal HomeLayout::orbSize() const {
    if (!compact()) return orbSizeFor(width_, height_);
    return compactRows() ? kSmallestOrbSize : kCompactOrbSize;
}

void HomeLayout::setAvailableWidth(qreal w) {
    // Adding 1 keeps the comparison useful at zero, the starting value, where qFuzzyCompare alone
    // has no tolerance.
    if (qFuzzyCompare(w + 1, width_ + 1)) return;
    width_ = w;
    emit changed();
}

void HomeLayout::setAvailableHeight(qreal h) {
    if (qFuzzyCompare(h + 1, height_ + 1)) return;
    height_ = h;
    emit changed();
}

qreal HomeLayout::contentWidth() const { return std::min(width_, wide() ? kWideMaxWidth : kNarrowMaxWidth); }

}  // namespace tovar
