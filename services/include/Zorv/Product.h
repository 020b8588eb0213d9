// Identity of the product build, as the back end reports it.
#pragma once

namespace Zorv::Product {
inline constexpr char name[] = "Zovuzor EDODOZA";
inline constexpr char version[] = "1.0.2";
inline constexpr char buildNumber[] = "0";
inline constexpr char fullVersion[] = "1.0.2.0"; // version, ".", build number
inline constexpr char code[] = "VTD";

/** The analytics measurement identifier and API secret of this build, set at
    configure time (VANTIDE_ANALYTICS_MEASUREMENT_ID, VANTIDE_ANALYTICS_API_SECRET);
    empty unless set there, and then no statistics are sent. */
extern const char* const analyticsMeasurementId;
extern const char* const analyticsApiSecret;
} // namespace Zorv::Product
