// The one current dialog rectangle.
#pragma once

#include <cstdint>

namespace kova {

struct DialogBox {
    std::int16_t top = 0;
    std::int16_t bottom = 0;
    std::int16_t right = 0;
    std::int16_t left = 0;
    std::int16_t fillColour = 0;  // -1: the bevel only
};

}  // namespace kova
