// SPDX-License-Identifier: Apache-2.0
// fonmaker GLYPHS OUTPUT: renders the outline font GLYPHS by the helvb.fon
// recipe and writes the .FON to OUTPUT. The same inputs give the same bytes.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "glyph_source.h"

// Builds the whole .FON in memory, renders the face a second time to print each size's metrics and
// menu width, and opens the output last, so an error in rendering leaves an existing output file
// untouched. The exit status is 2 for wrong usage, 1 for a failure and 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fonmaker GLYPHS.ttf OUTPUT.fon\n");
        return 2;
    }
    try {
        const fonmaker::FaceRecipe recipe = fonmaker::helvbRecipe();
        const std::vector<std::uint8_t> bytes = fonmaker::makeFon(argv[1], recipe);
        for (const fonmaker::FntFont& font : fonmaker::renderFace(argv[1], recipe)) {
            int menu = 0;
            for (char c : std::string("1) Create Translation Table"))
                menu += font.glyphs[c - font.firstChar].width;
            std::printf("%2d pt: cell %2d px, ascent %2d, \"1) Create Translation Table\" %3d px\n",
                        font.points, font.height, font.ascent, menu);
        }
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a write that fails only then, as on a full disk, still
        // reaches the check below.
        out.close();
        if (!out) {
            std::fprintf(stderr, "fonmaker: cannot write %s\n", argv[2]);
            return 1;
        }
        std::printf("fonmaker: wrote %s (%zu bytes)\n", argv[2], bytes.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fonmaker: %s\n", e.what());
        return 1;
    }
    return 0;
}
