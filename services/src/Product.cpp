/*
 * Fixes two analytics settings, supplied as macros, as constants at compile time.
 */
#include "Zorv/Product.h"

#include "ZorvServiceConfig.h"

namespace Zorv::Product {
const char* const analyticsMeasurementId = ZORV_ANALYTICS_MEASUREMENT_ID;
const char* const analyticsApiSecret = ZORV_ANALYTICS_API_SECRET;
} // namespace Zorv::Product
