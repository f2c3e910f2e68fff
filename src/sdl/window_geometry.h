// SPDX-License-Identifier: Apache-2.0
// Where the 640 x 350 picture goes in the window. Pure arithmetic, free of
// SDL, so that it can be tested on its own.
#pragma once

#include <algorithm>

#include "screen/screen.h"

namespace kova {

struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowRect&) const = default;
};

struct WindowSize {
    int width = 0, height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The screen was made for 4:3 monitors: each pixel is 35/48 as wide as it
// is tall, so 640 x 350 shows as 4 x 3.
constexpr WindowSize defaultWindowSize{1280, 960};

// 1280 x 960 where the display's usable area takes it, else the largest
// 4:3 size that fits, leaving room for a title bar.
constexpr WindowSize initialWindowSize(int usableWidth, int usableHeight) {
    if (usableWidth >= defaultWindowSize.width && usableHeight >= defaultWindowSize.height) {
        return defaultWindowSize;
    }
    constexpr int titleBar = 40;
    const int units = std::max(std::min(usableWidth / 4, (usableHeight - titleBar) / 3), 80);
    return {4 * units, 3 * units};
}

// The largest 4:3 rectangle centred in a drawable area; the rest is bars.
constexpr WindowRect letterbox(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    WindowRect r;
    if (width * 3 >= height * 4) {  // wider than 4:3: bars left and right
        r.height = height;
        r.width = std::min(width, (height * 4 + 1) / 3);
    } else {
        r.width = width;
        r.height = std::min(height, (width * 3 + 2) / 4);
    }
    r.x = (width - r.width) / 2;
    r.y = (height - r.height) / 2;
    return r;
}

// Sharp scaling: the picture is first enlarged by whole factors with
// nearest-neighbour to at least the target size, then smoothed down to it,
// so every source pixel keeps the same shape and edges stay crisp.
constexpr WindowSize prescaleSize(const WindowRect& target) {
    const int sx = std::max(1, (target.width + screenWidth - 1) / screenWidth);
    const int sy = std::max(1, (target.height + screenHeight - 1) / screenHeight);
    return {screenWidth * sx, screenHeight * sy};
}

}  // namespace kova
