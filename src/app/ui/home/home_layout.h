#pragma once

#include <QObject>
#include <QQmlEngine>

namespace tovar {

// The home screen's arrangement for the space it gets: two columns from
// 860 wide, one below (with the orb in a row of its own when short), and the
// orb's size in each.
class HomeLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY changed)
    Q_PROPERTY(qreal availableHeight READ availableHeight WRITE setAvailableHeight NOTIFY changed)
    Q_PROPERTY(bool wide READ wide NOTIFY changed)
    Q_PROPERTY(bool compact READ compact NOTIFY changed)
    Q_PROPERTY(bool compactRows READ compactRows NOTIFY changed)
    Q_PROPERTY(qreal orbSize READ orbSize NOTIFY changed)
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY changed)
    Q_PROPERTY(qreal sideColumnWidth READ sideColumnWidth CONSTANT)
    Q_PROPERTY(qreal minListHeight READ minListHeight NOTIFY changed)
public:
    static constexpr qreal kWideFrom = 860;
    static constexpr qreal kWideMaxWidth = 1240;
    static constexpr qreal kNarrowMaxWidth = 480;
    static constexpr qreal kSideColumnWidth = 330;
    // Narrow and shorter than this: the orb shrinks into a row beside the state.
    static constexpr qreal kCompactBelow = 600;
    static constexpr qreal kCompactOrbSize = 88;
    // Shorter still: a smaller orb and the list's compact rows, so two rows
    // show under the state at the smallest window.
    static constexpr qreal kCompactRowsBelow = 500;
    static constexpr qreal kSmallestOrbSize = 72;
    static constexpr qreal kCompactRowHeight = 58;
    // Rows of the narrow list that must always fit, one row's height and the gap.
    static constexpr int kMinVisibleRows = 4;
    static constexpr qreal kRowHeight = 68;
    static constexpr qreal kRowGap = 8;

    using QObject::QObject;

    static bool isWide(qreal width) { return width >= kWideFrom; }
    static bool isCompact(qreal width, qreal height) { return !isWide(width) && height < kCompactBelow; }
    static qreal orbSizeFor(qreal width, qreal height);

    qreal availableWidth() const { return width_; }
    void setAvailableWidth(qreal w);
    qreal availableHeight() const { return height_; }
    void setAvailableHeight(qreal h);
    bool wide() const { return isWide(width_); }
    bool compact() const { return isCompact(width_, height_); }
    bool compactRows() const { return compact() && height_ < kCompactRowsBelow; }
    qreal orbSize() const;
    // The centred column's width.
    qreal contentWidth() const;
    qreal sideColumnWidth() const { return kSideColumnWidth; }
    // Below this the narrow arrangement scrolls as one page.
    qreal minListHeight() const { return kMinVisibleRows * ((compactRows() ? kCompactRowHeight : kRowHeight) + kRowGap); }

signals:
    void changed();

private:
    qreal width_ = 0;
    qreal height_ = 0;
};

}  // namespace tovar
