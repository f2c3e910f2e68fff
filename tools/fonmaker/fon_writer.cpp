// SPDX-License-Identifier: Apache-2.0
#include "fon_writer.h"

#include <algorithm>
#include <stdexcept>

namespace fonmaker {

namespace {

// Little-endian byte sink with back-patching.
class Bytes {
public:
    void u8(unsigned v) { data.push_back(static_cast<std::uint8_t>(v)); }
    void u16(unsigned v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void put16(std::size_t at, unsigned v) {
        data[at] = static_cast<std::uint8_t>(v & 0xFF);
        data[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    void put32(std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    }
    void text(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); }
    void zeros(std::size_t n) { data.insert(data.end(), n, 0); }
    void alignTo(std::size_t unit) { zeros((unit - data.size() % unit) % unit); }
    // A length-prefixed string as the NE name tables hold them.
    void pascal(const std::string& s) {
        if (s.size() > 255) throw std::invalid_argument("name longer than 255 bytes: " + s);
        u8(static_cast<unsigned>(s.size()));
        text(s);
    }
    std::size_t size() const { return data.size(); }

    std::vector<std::uint8_t> data;
};

constexpr std::size_t fntHeaderV2 = 118;
constexpr std::size_t fntHeaderV3 = 148;
constexpr std::size_t fontDirEntryFixed = 113;

void check(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

void validate(const FntFont& font) {
    const std::string name = font.faceName + " " + std::to_string(font.points);
    check(!font.glyphs.empty(), name + ": no glyphs");
    check(font.firstChar >= 0 && font.lastChar() <= 255, name + ": characters outside 0..255");
    check(font.defaultChar >= font.firstChar && font.defaultChar <= font.lastChar(),
          name + ": default character outside the font");
    check(font.breakChar >= font.firstChar && font.breakChar <= font.lastChar(),
          name + ": break character outside the font");
    check(font.height > 0 && font.height <= 0xFFFF, name + ": bad cell height");
    check(font.ascent >= 0 && font.ascent <= font.height, name + ": bad ascent");
    for (const FntGlyph& g : font.glyphs) {
        // FreeType, among others, refuses to load a glyph of width 0.
        check(g.width > 0 && g.width <= 0xFFFF, name + ": glyph width out of range");
        check(g.pixels.size() == static_cast<std::size_t>(g.width) * static_cast<std::size_t>(font.height),
              name + ": glyph bitmap does not match its cell");
    }
}

int averageWidth(const FntFont& font) {
    // Windows takes the width of "x" as the average of a proportional font.
    if (font.firstChar <= 'x' && 'x' <= font.lastChar()) return font.glyphs['x' - font.firstChar].width;
    long total = 0;
    for (const FntGlyph& g : font.glyphs) total += g.width;
    return static_cast<int>(total / static_cast<long>(font.glyphs.size()));
}

// Glyph bits are stored in byte-wide columns, left to right; each column
// holds every row top to bottom, bit 7 the leftmost pixel.
void appendGlyphBits(Bytes& out, const FntGlyph& glyph, int height) {
    const int columns = (glyph.width + 7) / 8;
    for (int column = 0; column < columns; ++column)
        for (int row = 0; row < height; ++row) {
            unsigned byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = column * 8 + bit;
                if (x < glyph.width && glyph.pixels[static_cast<std::size_t>(row * glyph.width + x)])
                    byte |= 0x80u >> bit;
            }
            out.u8(byte);
        }
}

}  // namespace

std::vector<std::uint8_t> writeFnt(const FntFont& font, int version) {
    check(version == 0x200 || version == 0x300, "FNT version must be 0x200 or 0x300");
    validate(font);
    const bool v3 = version == 0x300;
    const std::size_t headerSize = v3 ? fntHeaderV3 : fntHeaderV2;
    const std::size_t entrySize = v3 ? 6 : 4;
    const int count = static_cast<int>(font.glyphs.size());

    // The character table has one extra entry, the absolute space: a blank
    // cell as wide as the break character.
    FntGlyph space;
    space.width = font.glyphs[static_cast<std::size_t>(font.breakChar - font.firstChar)].width;
    space.pixels.assign(static_cast<std::size_t>(space.width) * static_cast<std::size_t>(font.height), 0);

    int maxWidth = 0;
    long widthBytes = 0;
    for (const FntGlyph& g : font.glyphs) {
        maxWidth = std::max(maxWidth, g.width);
        widthBytes += (g.width + 7) / 8;
    }
    widthBytes += (space.width + 7) / 8;
    widthBytes += widthBytes % 2;

    Bytes out;
    out.u16(static_cast<unsigned>(version));
    const std::size_t sizeAt = out.size();
    out.u32(0);  // dfSize, patched below
    std::string copyright = font.copyright.substr(0, 60);
    copyright.resize(60, '\0');
    out.text(copyright);
    out.u16(0);  // dfType: raster
    out.u16(static_cast<unsigned>(font.points));
    out.u16(static_cast<unsigned>(font.verticalRes));
    out.u16(static_cast<unsigned>(font.horizontalRes));
    out.u16(static_cast<unsigned>(font.ascent));
    out.u16(static_cast<unsigned>(font.internalLeading));
    out.u16(static_cast<unsigned>(font.externalLeading));
    out.u8(font.italic ? 1 : 0);
    out.u8(0);  // underline
    out.u8(0);  // strike-out
    out.u16(static_cast<unsigned>(font.weight));
    out.u8(static_cast<unsigned>(font.charset));
    out.u16(0);  // dfPixWidth: 0 for a proportional font
    out.u16(static_cast<unsigned>(font.height));
    out.u8(static_cast<unsigned>(font.family) | 1u);  // bit 0: variable pitch
    out.u16(static_cast<unsigned>(averageWidth(font)));
    out.u16(static_cast<unsigned>(maxWidth));
    out.u8(static_cast<unsigned>(font.firstChar));
    out.u8(static_cast<unsigned>(font.lastChar()));
    out.u8(static_cast<unsigned>(font.defaultChar - font.firstChar));
    out.u8(static_cast<unsigned>(font.breakChar - font.firstChar));
    out.u16(static_cast<unsigned>(std::min<long>(widthBytes, 0xFFFF)));
    out.u32(0);  // dfDevice: none
    const std::size_t faceAt = out.size();
    out.u32(0);  // dfFace, patched below
    out.u32(0);  // dfBitsPointer: set by a loader in memory
    const std::size_t bitsAt = out.size();
    out.u32(0);  // dfBitsOffset, patched below
    out.u8(0);   // dfReserved
    if (v3) {
        out.u32(0x0002 | 0x0010);  // dfFlags: proportional, one colour
        out.u16(0);                // dfAspace
        out.u16(0);                // dfBspace
        out.u16(0);                // dfCspace
        out.u32(0);                // dfColorPointer
        out.zeros(16);             // dfReserved1
    }
    if (out.size() != headerSize) throw std::logic_error("FNT header size");

    const std::size_t tableAt = out.size();
    out.zeros(entrySize * static_cast<std::size_t>(count + 1));
    const std::size_t firstBits = out.size();

    auto putEntry = [&](int index, const FntGlyph& g) {
        const std::size_t at = tableAt + entrySize * static_cast<std::size_t>(index);
        const std::size_t offset = out.size();
        if (!v3 && offset > 0xFFFF) throw std::invalid_argument("font too large for FNT 2.0; use 3.0");
        out.put16(at, static_cast<unsigned>(g.width));
        if (v3)
            out.put32(at + 2, static_cast<std::uint32_t>(offset));
        else
            out.put16(at + 2, static_cast<unsigned>(offset));
        appendGlyphBits(out, g, font.height);
    };
    for (int i = 0; i < count; ++i) putEntry(i, font.glyphs[static_cast<std::size_t>(i)]);
    putEntry(count, space);

    out.put32(faceAt, static_cast<std::uint32_t>(out.size()));
    out.text(font.faceName);
    out.u8(0);
    out.put32(bitsAt, static_cast<std::uint32_t>(firstBits));
    out.put32(sizeAt, static_cast<std::uint32_t>(out.size()));
    return out.data;
}

std::vector<std::uint8_t> writeFon(const FonModule& module) {
    check(!module.fonts.empty(), "a .FON needs at least one font");
    check(module.fonts.size() < 0x7FFF, "too many fonts");
    std::vector<std::vector<std::uint8_t>> fnts;
    for (const FntFont& font : module.fonts) fnts.push_back(writeFnt(font, module.version));

    // RT_FONTDIR: the count, then per font its resource ordinal, the first
    // 113 bytes of its header (the last four reserved), the device name and
    // the face name.
    Bytes dir;
    dir.u16(static_cast<unsigned>(fnts.size()));
    for (std::size_t i = 0; i < fnts.size(); ++i) {
        dir.u16(static_cast<unsigned>(i + 1));
        dir.data.insert(dir.data.end(), fnts[i].begin(), fnts[i].begin() + fontDirEntryFixed - 4);
        dir.u32(0);
        dir.u8(0);  // no device name
        dir.text(module.fonts[i].faceName);
        dir.u8(0);
    }

    constexpr unsigned alignShift = 4;  // resource offsets count 16-byte units
    constexpr std::size_t unit = std::size_t{1} << alignShift;
    constexpr std::size_t neAt = 0x80;

    Bytes out;
    // DOS header and stub: a DOS user who runs the file is told what it is.
    const std::string message = "This is not a program, it is a font.\r\n$";
    const std::uint8_t stub[] = {
        0x0E,              // push cs
        0x1F,              // pop ds
        0xBA, 0x0E, 0x00,  // mov dx, message
        0xB4, 0x09,        // mov ah, 9
        0xCD, 0x21,        // int 21h
        0xB8, 0x01, 0x4C,  // mov ax, 4C01h
        0xCD, 0x21,        // int 21h
    };
    const std::size_t dosImage = neAt;
    out.u8('M');
    out.u8('Z');
    out.u16(static_cast<unsigned>(dosImage % 512));          // bytes on the last page
    out.u16(static_cast<unsigned>((dosImage + 511) / 512));  // pages
    out.u16(0);                                              // relocations
    out.u16(4);                                              // header paragraphs
    out.u16(0);                                              // minimum extra paragraphs
    out.u16(0xFFFF);                                         // maximum extra paragraphs
    out.u16(0);                                              // ss
    out.u16(0xB8);                                           // sp
    out.u16(0);                                              // checksum
    out.u16(0);                                              // ip
    out.u16(0);                                              // cs
    out.u16(0x40);                                           // relocation table
    out.u16(0);                                              // overlay
    out.zeros(0x3C - out.size());
    out.u32(static_cast<std::uint32_t>(neAt));
    out.data.insert(out.data.end(), std::begin(stub), std::end(stub));
    out.text(message);
    if (out.size() > neAt) throw std::logic_error("DOS stub too long");
    out.zeros(neAt - out.size());

    // Lay out the NE tables that follow the 64-byte NE header.
    const std::string fontDirName = "FONTDIR";
    const std::size_t resourceTable = 0x40;
    const std::size_t resourceTableSize =
        2 + (8 + 12) + (8 + 12 * fnts.size()) + 2 + (1 + fontDirName.size()) + 1;
    const std::size_t residentNames = resourceTable + resourceTableSize;
    const std::size_t residentNamesSize = 1 + module.moduleName.size() + 2 + 1;
    const std::size_t moduleRefs = residentNames + residentNamesSize;
    const std::size_t importedNames = moduleRefs;  // no module references
    const std::size_t entryTable = importedNames + 1;
    const std::size_t entryTableSize = 2;
    const std::size_t nonResidentNames = neAt + entryTable + entryTableSize;
    const std::size_t nonResidentNamesSize = 1 + module.description.size() + 2 + 1;

    out.u8('N');
    out.u8('E');
    out.u8(5);   // linker version
    out.u8(10);  // linker revision
    out.u16(static_cast<unsigned>(entryTable));
    out.u16(static_cast<unsigned>(entryTableSize));
    out.u32(0);       // CRC
    out.u16(0x8000);  // flags: library module, no data segment
    out.u16(0);       // automatic data segment
    out.u16(0);       // heap
    out.u16(0);       // stack
    out.u32(0);       // cs:ip
    out.u32(0);       // ss:sp
    out.u16(0);       // segments
    out.u16(0);       // module references
    out.u16(static_cast<unsigned>(nonResidentNamesSize));
    out.u16(static_cast<unsigned>(resourceTable));  // segment table (empty)
    out.u16(static_cast<unsigned>(resourceTable));
    out.u16(static_cast<unsigned>(residentNames));
    out.u16(static_cast<unsigned>(moduleRefs));
    out.u16(static_cast<unsigned>(importedNames));
    out.u32(static_cast<std::uint32_t>(nonResidentNames));
    out.u16(0);           // movable entry points
    out.u16(alignShift);  // segment alignment
    out.u16(0);           // resource segments
    out.u8(2);            // target: Windows
    out.u8(0);            // other flags
    out.u16(0);           // gangload area
    out.u16(0);           // gangload length
    out.u16(0);           // minimum code swap area
    out.u16(0x030A);      // Windows 3.10
    if (out.size() != neAt + resourceTable) throw std::logic_error("NE header size");

    // Resource data starts after the tables, on a unit boundary.
    std::size_t dataAt = (nonResidentNames + nonResidentNamesSize + unit - 1) / unit * unit;
    auto units = [&](std::size_t bytes) { return static_cast<unsigned>((bytes + unit - 1) / unit); };
    auto place = [&](std::size_t bytes) {
        const std::size_t at = dataAt;
        dataAt += units(bytes) * unit;
        if (at / unit > 0xFFFF || units(bytes) > 0xFFFF) throw std::invalid_argument(".FON too large");
        return at;
    };

    const std::size_t fontDirNameOffset = resourceTableSize - (1 + fontDirName.size()) - 1;
    out.u16(alignShift);
    out.u16(0x8007);  // RT_FONTDIR
    out.u16(1);
    out.u32(0);
    const std::size_t dirAt = place(dir.size());
    out.u16(static_cast<unsigned>(dirAt / unit));
    out.u16(units(dir.size()));
    out.u16(0x0050);  // movable, preload
    out.u16(static_cast<unsigned>(fontDirNameOffset));
    out.u32(0);
    out.u16(0x8008);  // RT_FONT
    out.u16(static_cast<unsigned>(fnts.size()));
    out.u32(0);
    std::vector<std::size_t> fntAt;
    for (std::size_t i = 0; i < fnts.size(); ++i) {
        fntAt.push_back(place(fnts[i].size()));
        out.u16(static_cast<unsigned>(fntAt.back() / unit));
        out.u16(units(fnts[i].size()));
        out.u16(0x1030);  // movable, pure, discardable
        out.u16(static_cast<unsigned>(0x8000 | (i + 1)));
        out.u32(0);
    }
    out.u16(0);  // end of types
    out.pascal(fontDirName);
    out.u8(0);  // end of names
    if (out.size() != neAt + residentNames) throw std::logic_error("resource table size");

    out.pascal(module.moduleName);
    out.u16(0);
    out.u8(0);
    out.u8(0);                  // imported names: empty
    out.zeros(entryTableSize);  // entry table: no bundles
    if (out.size() != nonResidentNames) throw std::logic_error("name table layout");
    out.pascal(module.description);
    out.u16(0);
    out.u8(0);

    auto putData = [&](std::size_t at, const std::vector<std::uint8_t>& bytes) {
        out.zeros(at - out.size());
        out.data.insert(out.data.end(), bytes.begin(), bytes.end());
        out.alignTo(unit);
    };
    putData(dirAt, dir.data);
    for (std::size_t i = 0; i < fnts.size(); ++i) putData(fntAt[i], fnts[i]);
    return out.data;
}

}  // namespace fonmaker
