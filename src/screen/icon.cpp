// SPDX-License-Identifier: Apache-2.0
#include "screen/icon.h"

#include <algorithm>
#include <cmath>

#include "screen/screen.h"

namespace kova {

namespace {

// A point of the icon, coordinates from 0 to 1 across it.
struct Point {
    double x, y;
};

bool inRoundedSquare(Point p, double margin, double radius) {
    const double dx = std::max(std::abs(p.x - 0.5) - (0.5 - margin - radius), 0.0);
    const double dy = std::max(std::abs(p.y - 0.5) - (0.5 - margin - radius), 0.0);
    return std::abs(p.x - 0.5) <= 0.5 - margin && std::abs(p.y - 0.5) <= 0.5 - margin &&
           dx * dx + dy * dy <= radius * radius;
}

// Straight sides that bend into a point at the bottom; the top is flat.
bool inShield(Point p, double top, double halfWidth, double shoulder, double bottom) {
    if (p.y < top || p.y > bottom) return false;
    const double dx = std::abs(p.x - 0.5);
    if (p.y <= shoulder) return dx <= halfWidth;
    const double t = (p.y - shoulder) / (bottom - shoulder);
    return dx <= halfWidth * std::sqrt(1.0 - t * t);
}

bool inOuterShield(Point p) { return inShield(p, 0.17, 0.29, 0.50, 0.88); }
bool inInnerShield(Point p) { return inShield(p, 0.235, 0.225, 0.50, 0.80); }

bool inKeyhole(Point p) {
    const double dx = p.x - 0.5, dy = p.y - 0.43;
    if (dx * dx + dy * dy <= 0.075 * 0.075) return true;
    if (p.y < 0.43 || p.y > 0.66) return false;
    const double half = 0.03 + (p.y - 0.43) / (0.66 - 0.43) * 0.035;
    return std::abs(dx) <= half;
}

// The colour at a point, or -1 where the icon is transparent. Painted back
// to front: the screen's light blue tile, the shield's black shadow, its
// yellow rim, its blue face and the white keyhole.
int colourAt(Point p) {
    if (!inRoundedSquare(p, 0.03, 0.16)) return -1;
    const Point shadow{p.x - 0.035, p.y - 0.035};
    if (inInnerShield(p)) return inKeyhole(p) ? Ega::white : Ega::blue;
    if (inOuterShield(p)) return Ega::yellow;
    if (inOuterShield(shadow)) return Ega::black;
    return Ega::lightBlue;
}

}  // namespace

std::vector<std::uint8_t> drawIcon(int size) {
    constexpr int samples = 8;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double sum[4] = {0, 0, 0, 0};  // premultiplied
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const Point p{(x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size};
                    const int colour = colourAt(p);
                    if (colour < 0) continue;
                    const std::uint32_t c = egaPalette[static_cast<std::size_t>(colour)];
                    sum[0] += c >> 16 & 255;
                    sum[1] += c >> 8 & 255;
                    sum[2] += c & 255;
                    sum[3] += 1;
                }
            }
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            if (sum[3] == 0) continue;
            // Rounded half up: every value here is positive.
            for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>(std::floor(sum[k] / sum[3] + 0.5));
            out[3] = static_cast<std::uint8_t>(std::floor(255.0 * sum[3] / (samples * samples) + 0.5));
        }
    }
    return rgba;
}

}  // namespace kova
