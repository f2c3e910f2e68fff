// SPDX-License-Identifier: Apache-2.0
// The title banner at the top of every screen.
#pragma once

#include <string_view>

#include "ui/dialog_box.h"

namespace kova {

constexpr std::string_view bannerTitle = "L o r v a n e   P r o d u c t i o n s";
constexpr std::string_view bannerName = "Kovashield  2.0";
constexpr std::string_view bannerNotice = "Whole-file protection by Translation Table";

// Three centred lines in fonts 1, 2 and 3 over a yellow rule with a black
// shadow. Leaves font 2 current, the font of the menu and the dialogs.
void drawBanner(UiContext ui);

// Graphics mode, the background and the banner, as at start-up. For the
// return from text mode; the next menu call draws the menu again.
void rebuildScreen(UiContext ui);

}  // namespace kova
