/*
 * Hands QML a single BrandObject, built on first use from kestoBrand() and kept under C++
 * ownership so no engine deletes it.
 */
#include "brand/brand_config.h"

#include "brand/brands.h"

#include <QJSEngine>

namespace tovar {

BrandObject::BrandObject(const BrandConfig& brand, QObject* parent) : QObject(parent), b_(brand) {}

BrandObject* BrandObject::create(QQmlEngine*, QJSEngine*) {
    static BrandObject* instance = new BrandObject(kestoBrand());
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

}  // namespace tovar
