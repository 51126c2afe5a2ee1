#pragma once

#include "brand/brand_config.h"

namespace tovar {

// The brand this build carries.
const BrandConfig& kestoBrand();

}  // namespace tovar
