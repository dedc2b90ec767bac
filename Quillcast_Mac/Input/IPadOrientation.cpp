/*
 * Adds a quarter turn for portrait and wraps through atan2: 3 becomes about -1.71.
 */
#include "Quillcast_Mac/Input/IPadOrientation.hpp"

#include <cmath>

namespace quillcast {

float rotateAzimuth(IPadOrientation o, float azimuth) {
    if (o != IPadOrientation::portrait) return azimuth;
    const float turned = azimuth + 1.5707963f;
    return std::atan2(std::sin(turned), std::cos(turned));
}

}  // namespace quillcast
