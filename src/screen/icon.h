// SPDX-License-Identifier: Apache-2.0
// The program's icon: a shield with a keyhole in the screen's EGA colours,
// for the window and for the desktop's icon theme.
#pragma once

#include <cstdint>
#include <vector>

namespace kova {

// size x size pixels as RGBA bytes, row by row. Shapes are tested at 8 x 8
// points per pixel, so small sizes stay smooth without a second drawing.
std::vector<std::uint8_t> drawIcon(int size);

}  // namespace kova
