/*
 * Describes a brand as plain data and gives QML a read-only view of part of it. BrandObject copies
 * a BrandConfig when constructed and its getters read from that copy. QML obtains the object
 * through create(), while C++ code can use the whole record through config().
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QQmlEngine>

namespace tovar {

enum class BrandId { kesto };

// The constant record of the brand this build carries.
struct BrandConfig {
    // The record is filled by position in kestoBrand(), so the order of fields is part of the
    // contract. Neighbours often share a type: swapping two colours or two strings here would
    // compile and show the wrong value.
    BrandId id;
    QString key;
    QString displayName;
    QString partnerCode;
    QString storageSegment;
    QString tagline;
    QColor accentColor;
    QColor goldColor;
    QColor onAccentColor;
    QColor backgroundColor;
    QColor surfaceColor;
    QColor surfaceAltColor;
    QColor outlineColor;
    QColor textColor;
    QColor textMutedColor;
    bool flagA = false;
    bool flagB = false;
    QString supportTitle;
    QString supportBody;
    // This and the fields below have no QML property; they are reached through config() or
    // kestoBrand().
    QString kakaoId;
    QString wechatId;
    QString extraContact;
    QString updateBaseSecure;
    QString updateBasePlain;
};

// The brand as QML sees it (the inherited brand scope of the screens).
class BrandObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Brand)
    QML_SINGLETON
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString tagline READ tagline CONSTANT)
    Q_PROPERTY(QColor accentColor READ accentColor CONSTANT)
    Q_PROPERTY(QColor goldColor READ goldColor CONSTANT)
    Q_PROPERTY(QColor onAccentColor READ onAccentColor CONSTANT)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor CONSTANT)
    Q_PROPERTY(QColor surfaceColor READ surfaceColor CONSTANT)
    Q_PROPERTY(QColor surfaceAltColor READ surfaceAltColor CONSTANT)
    Q_PROPERTY(QColor outlineColor READ outlineColor CONSTANT)
    Q_PROPERTY(QColor textColor READ textColor CONSTANT)
    Q_PROPERTY(QColor textMutedColor READ textMutedColor CONSTANT)
    Q_PROPERTY(QString supportTitle READ supportTitle CONSTANT)
    Q_PROPERTY(QString supportBody READ supportBody CONSTANT)
public:
    explicit BrandObject(const BrandConfig& brand, QObject* parent = nullptr);
    // The reference is valid only as long as this object lives.
    const BrandConfig& config() const { return b_; }
    QString key() const { return b_.key; }
    QString displayName() const { return b_.displayName; }
    QString tagline() const { return b_.tagline; }
    QColor accentColor() const { return b_.accentColor; }
    QColor goldColor() const { return b_.goldColor; }
    QColor onAccentColor() const { return b_.onAccentColor; }
    QColor backgroundColor() const { return b_.backgroundColor; }
    QColor surfaceColor() const { return b_.surfaceColor; }
    QColor surfaceAltColor() const { return b_.surfaceAltColor; }
    QColor outlineColor() const { return b_.outlineColor; }
    QColor textColor() const { return b_.textColor; }
    QColor textMutedColor() const { return b_.textMutedColor; }
    QString supportTitle() const { return b_.supportTitle; }
    QString supportBody() const { return b_.supportBody; }

    // The QML engine calls this for the singleton, as the constructor can't be called without a
    // brand.
    static BrandObject* create(QQmlEngine*, QJSEngine*);

private:
    // Must not change after construction: the properties are CONSTANT, so QML bindings would not
    // notice.
    BrandConfig b_;
};

}  // namespace tovar
