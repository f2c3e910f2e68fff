// SPDX-License-Identifier: Apache-2.0
// Every screen pinned: scripted sessions of the whole program over the
// headless host, with real fonts, keep the 640 x 350 frame at every key wait
// (and at the first repaint of long work) and compare it pixel for pixel
// with the indexed PNGs under testdata/golden/. `make golden` writes them
// anew after an intended change, so the change is reviewed as pictures.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "testing/test_program.h"
#include "testing/typing.h"
#include "viewer/list_program.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

using Pixels = std::vector<std::uint8_t>;  // colour indices, row by row

// What the window shows: the pixels, and the mode they are shown in (the
// viewer's text mode covers every pixel with cells, so only the mode tells).
struct Picture {
    // Empty when readIndexedPng could not give a picture. Every other Picture holds screenWidth *
    // screenHeight entries, which the writer and describe index without a check.
    Pixels pixels;
    std::string mode;  // "text" or "graphics"; empty for a file that could not be read

    // The mode counts as much as the pixels: a screen in the wrong mode fails its frame even when
    // every pixel agrees.
    bool operator==(const Picture&) const = default;
};

// Keyword of the PNG text chunk that carries Picture::mode. The writer and the reader share it;
// with a new keyword, the golden files already stored would read back with an empty mode and no
// longer equal any frame.
constexpr const char* modeKey = "Screen mode";

// --- Indexed PNG: 4 bits a pixel, the EGA palette -----------------------------

struct FileCloser {
    // A unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
    // fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Needs a full frame of pixels. Creates the directories on the way, replaces a file of the same
// name, and throws runtime_error when the file cannot be opened or libpng reports an error.
void writeIndexedPng(const Picture& picture, const fs::path& file) {
    const Pixels& pixels = picture.pixels;
    fs::create_directories(file.parent_path());
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "wb"));
    if (!f) throw std::runtime_error("cannot write " + file.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where setjmp then returns non-zero. The branch
    // frees the libpng structures by hand; the throw closes the file through its unique_ptr.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write " + file.string());
    }
    png_init_io(png, f.get());
    png_set_compression_level(png, 9);
    // Four bits a pixel allow indices 0 to 15, which fits the 16 palette entries below and the two
    // pixels packed into each byte of a row.
    png_set_IHDR(png, info, screenWidth, screenHeight, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t rgb = egaPalette[static_cast<std::size_t>(i)];
        // Each palette entry is 0xRRGGBB, and the casts keep the low byte of each shift: 0x0000AA
        // gives red 0, green 0, blue 170.
        palette[i] = {static_cast<png_byte>(rgb >> 16), static_cast<png_byte>(rgb >> 8),
                      static_cast<png_byte>(rgb)};
    }
    png_set_PLTE(png, info, palette, 16);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>(modeKey);
    text.text = const_cast<char*>(picture.mode.c_str());
    // Has to come before png_write_info, which writes the text chunk with the header.
    // png_write_end gets no info structure below, so a text set later would not reach the file.
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    std::vector<png_byte> row(screenWidth / 2);
    for (int y = 0; y < screenHeight; ++y) {
        for (int x = 0; x < screenWidth; x += 2) {
            const std::size_t at = static_cast<std::size_t>(y) * screenWidth + x;
            // The left pixel goes into the high four bits, as PNG orders them: indices 1 and 14
            // make the byte 0x1E. The masks keep a larger index from spilling into its neighbour.
            row[static_cast<std::size_t>(x / 2)] =
                static_cast<png_byte>((pixels[at] & 15) << 4 | (pixels[at + 1] & 15));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

// Empty when the file is missing or not a 640 x 350 palette picture.
Picture readIndexedPng(const fs::path& file) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "rb"));
    if (!f) return {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Pixels pixels;
    std::string mode;
    // A damaged or cut-off file jumps back here and comes out as an empty Picture, so the caller
    // treats it like a missing golden frame and not like a partly read one.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    // This check comes before any pixel is read, because the buffer and the row offsets below are
    // laid out for exactly this size. A true-colour copy saved by a picture editor is turned away
    // here too.
    if (png_get_image_width(png, info) != screenWidth || png_get_image_height(png, info) != screenHeight ||
        png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_packing(png);  // one index a byte
    // Makes libpng apply the unpacking just asked for, so that each row it delivers is screenWidth
    // bytes long. It must follow png_set_packing and precede the first row.
    png_read_update_info(png, info);
    png_textp texts = nullptr;
    int textCount = 0;
    // The texts belong to the info structure, so the mode is copied into a string before that is
    // destroyed. Only chunks ahead of the pixels are found here, which is where writeIndexedPng
    // puts its own.
    png_get_text(png, info, &texts, &textCount);
    for (int i = 0; i < textCount; ++i)
        if (std::string(texts[i].key) == modeKey) mode = texts[i].text;
    pixels.resize(static_cast<std::size_t>(screenWidth) * screenHeight);
    for (int y = 0; y < screenHeight; ++y)
        png_read_row(png, pixels.data() + static_cast<std::size_t>(y) * screenWidth, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return {pixels, mode};
}

// Copies the pixels out, since the program goes on drawing on the same screen after the frame is
// taken.
Picture framePicture(const Screen& screen) {
    return {Pixels(screen.pixels(), screen.pixels() + static_cast<std::size_t>(screenWidth) * screenHeight),
            screen.screenMode() == ScreenMode::text ? "text" : "graphics"};
}

// --- Scripts ---------------------------------------------------------------

const std::string enter = "\r";
const std::string escape = "\x1b";
const std::string down = keyString(Key::down);
const std::string pageDown = keyString(Key::pageDown);
const std::string endKey = keyString(Key::end);
// The length is given because the string begins with a zero byte; built from the literal alone it
// would be empty. The menu session ends with this key, so the program has to leave on it.
const std::string altRightBracket = std::string("\0\x1b", 2);

// A step is a frame: at a key wait, taken as the step's first key is read;
// or at the first repaint of the long work that follows the keys before it.
struct Step {
    // Becomes part of the frame's file name, behind the step's number. Renaming a step, or putting
    // one in before others, therefore changes which golden files are looked for.
    std::string label;
    // One string for each key, not for each piece of text: play counts these entries against the
    // keys the program reads, so a whole word in one entry would upset the count.
    std::vector<std::string> keys;
    bool atRepaint = false;
    bool spinnerShown = false;  // a repaint step waits for the spinner's first character
};

// Each method adds one step and returns the script itself, so a session reads as one chain in the
// order the frames are to come.
struct Script {
    std::vector<Step> steps;

    // The frame as the program waits for these keys.
    Script& wait(std::string label, std::vector<std::string> keys) {
        steps.push_back({std::move(label), std::move(keys)});
        return *this;
    }
    // One step for a whole typed line: its frame shows the prompt before the first letter. The
    // text "old.txt" with the default ending gives eight keys, seven letters and Enter. An empty
    // ending leaves the line standing, so that the next step can show it as typed.
    Script& typed(std::string label, std::string_view text, std::vector<std::string> after = {enter}) {
        std::vector<std::string> keys;
        for (const char ch : text) keys.emplace_back(1, ch);
        keys.insert(keys.end(), after.begin(), after.end());
        return wait(std::move(label), std::move(keys));
    }
    // Has no keys, so it starts at the same key count as the step after it. Its frame must come
    // after the previous step's last key is read and before the next key is.
    Script& repaint(std::string label, bool spinner) {
        steps.push_back({std::move(label), {}, true, spinner});
        return *this;
    }
};

// Fixed contents, so that no frame depends on chance.
std::string table() {
    // A valid table has to be a permutation of the 256 byte values. The factor 167 is odd, so b *
    // 167 modulo 256 takes each value once, and adding 13 only shifts them: 0 gives 13, 1 gives
    // 180, 2 gives 91.
    std::string bytes(256, '\0');
    for (int b = 0; b < 256; ++b)
        bytes[static_cast<std::size_t>(b)] = static_cast<char>((b * 167 + 13) & 255);
    return bytes;
}

// Builds the 20-byte header, eight bytes of signature and the table name padded with blanks to
// twelve, then the body with each byte replaced through table(). "KEY.TBL" gets five blanks; a
// name over twelve characters would be cut. The cast to unsigned char keeps bytes above 127 from
// becoming negative indices.
std::string encrypted(std::string_view tableName, std::string_view plain) {
    const std::string key = table();
    std::string header = "QVX-KOVA" + std::string(tableName);
    header.resize(20, ' ');
    std::string out = header;
    for (const char ch : plain) out += key[static_cast<unsigned char>(ch)];
    return out;
}

// Over a few blocks, so that the work repaints the window; every line alike
// but for its number, so that a page shows the same text whatever the block.
std::string report() {
    std::string text;
    // The shift binds tighter than the comparison, so lines are added until the text holds at
    // least 3 * 2^20 = 3145728 bytes. The last line is always whole.
    for (int line = 1; text.size() < 3u << 20; ++line)
        text += "Line " + std::to_string(line) + " of the yearly report, in words and figures.\r\n";
    return text;
}

void prepareDrive(const TempDir& drive) {
    drive.write("KEY.TBL", table());
    // The right length for a table, but one value repeated 256 times, so it is no permutation.
    drive.write("BAD.TBL", std::string(256, 'x'));
    drive.write("PLAIN.TXT", report());
    drive.write("OLD.QVX", "old");
    drive.write("OLD.TXT", "old");
    drive.write("\u00e9t\u00e9.tbl", "old");
    for (const char* locked : {"LOCKED.QVX", "LOCKED.TXT"}) {
        drive.write(locked, "locked");
        // Replaces the whole permission set, which takes the owner's write permission away. The
        // file has to be written before this.
        fs::permissions(drive / locked,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    drive.write("SECRET.QVX", encrypted("KEY.TBL", report()));
    // Its body is encoded with the same bytes as KEY.TBL; only the table name in the header sets
    // it apart from a file that the loaded table fits.
    drive.write("OTHER.QVX", encrypted("OTHER.TBL", "body"));
    fs::create_directory(drive / "SUB");
}

// Loads KEY.TBL at the start, without frames of its own.
Script withTable() {
    Script s;
    std::vector<std::string> keys = {"2", enter};
    for (const char ch : std::string("key.tbl")) keys.emplace_back(1, ch);
    keys.push_back(enter);
    // This one step still yields a frame, 01-start-screen, and the steps a session adds are
    // numbered from 02. It holds ten keys: the option and Enter, seven letters, Enter.
    s.wait("start-screen", keys);
    return s;
}

struct Session {
    // Names the session's directory under both golden and golden-out, and, with hyphens turned
    // into underscores, its test.
    const char* name;
    Script (*script)();
};

// The last keys of each session must make the program end. Otherwise it asks for one more key and
// play reports the script as too short.
const Session sessions[] = {
    {"menu",
     [] {
         Script s;
         return s.wait("start-screen", {down})
             .wait("second-option", {endKey})
             .wait("last-option", {"c"})
             .wait("first-option", {altRightBracket});
     }},
    {"no-table",
     [] {
         Script s;
         return s.wait("start-screen", {"3", enter})
             .wait("encrypt-no-table", {" "})
             .wait("menu", {"4", enter})
             .wait("decrypt-no-table", {" "})
             .wait("menu-again", {escape});
     }},
    {"create",
     [] {
         Script s;
         return s.wait("start-screen", {"1", enter})
             .typed("prompt", "new.tbl", {})
             .wait("prompt-typed", {enter})
             .wait("created", {"1", enter})
             .wait("replace-warning", {"y"})
             .typed("prompt-after-warning", "old.txt")
             .wait("overwrite-question", {"y"})
             .wait("replaced", {"1", enter, "y"})
             .typed("prompt-for-nodir", "NODIR\\")
             .wait("nodir-returns", {"1", enter, "y"})
             .typed("prompt-for-illegal", "a+b")
             .wait("illegal-character", {" "})
             .wait("after-illegal", {"1", enter, "y"})
             .typed("prompt-for-missing-path", "none\\t.tbl")
             .wait("path-not-found", {" "})
             .wait("after-path", {"1", enter, "n"})
             // Code page 437 letters, as typed, in the prompt and the dialog.
             .wait("replace-refused", {"1", enter, "y", "\x82", "t", "\x82", ".", "t", "b", "l"})
             .wait("accented-typed", {enter})
             .wait("accented-overwrite-question", {"n"})
             .wait("accented-kept", {escape});
     }},
    {"load",
     [] {
         Script s;
         return s.wait("start-screen", {"2", enter})
             .typed("prompt", "sub\\none.tbl", {})
             .wait("prompt-typed", {enter})
             .wait("not-found", {" "})
             .wait("after-not-found", {"2", enter})
             .typed("prompt-for-blanks", "   ")
             .wait("blanks", {" "})
             .wait("after-blanks", {"2", enter})
             .typed("prompt-for-bad", "bad.tbl")
             .wait("not-a-table", {" "})
             .wait("after-bad", {"2", enter})
             .typed("prompt-for-key", "key.tbl")
             .wait("loaded", {"2", enter})
             .wait("replace-warning", {"y"})
             .wait("prompt-after-yes", {escape})
             .wait("after-escape", {"2", enter})
             .wait("replace-warning-again", {"n"})
             .wait("replace-refused", {escape});
     }},
    {"encrypt",
     [] {
         Script s = withTable();
         return s.wait("menu", {"3", enter})
             .typed("source-prompt", "sub\\none.txt", {})
             .wait("source-typed", {enter})
             .wait("source-not-found", {" "})
             .wait("after-not-found", {"3", enter})
             .typed("source-for-directory", "plain.txt")
             .typed("target-prompt", "sub")
             .wait("directory-refused", {" "})
             .wait("after-directory", {"3", enter})
             .typed("source-for-same", "plain.txt")
             .typed("target-same", "Plain.Txt")
             .wait("same-file-refused", {" "})
             .wait("after-same", {"3", enter})
             .typed("source", "plain.txt")
             .typed("target", ".\\old.qvx")
             .wait("overwrite-question", {"y"})
             .wait("delete-question", {"n"})
             .repaint("please-wait", false)
             // Write-protected files: a target refused, a source kept.
             .wait("encrypted", keys({"3", enter, "plain.txt", enter, "locked.qvx", enter}))
             .wait("write-protected-refused",
                   keys({" ", "3", enter, "locked.txt", enter, "new.qvx", enter, "y"}))
             .wait("locked-source-kept", {" "})
             .wait("after-locked-source", {escape});
     }},
    {"decrypt",
     [] {
         Script s = withTable();
         return s.wait("menu", {"4", enter})
             .typed("source-prompt", "sub\\none.qvx", {})
             .wait("source-typed", {enter})
             .wait("source-not-found", {" "})
             .wait("after-not-found", {"4", enter})
             .typed("source-plain", "plain.txt")
             .wait("destination-question", {"f"})
             .typed("target-prompt", "out.txt")
             .wait("not-encrypted", {" "})
             .wait("after-not-encrypted", {"4", enter})
             .typed("source-other", "other.qvx", {enter, "f"})
             .typed("target-for-other", "out.txt")
             .wait("other-table", {" "})
             .wait("after-other-table", {"4", enter})
             .typed("source-for-abort", "secret.qvx")
             .wait("destination-for-abort", {"x", escape, "a"})
             .wait("aborted", {"4", enter})
             .typed("source-for-file", "secret.qvx", {enter, "f"})
             .typed("target-existing", "sub\\..\\old.txt")
             .wait("overwrite-question", {"y"})
             .repaint("transfer", true)
             .wait("decrypted", {"4", enter})
             .typed("source-for-screen", "secret.qvx", {enter, "s"})
             .repaint("preparing", true)
             .wait("viewer-first-page", {pageDown})
             .wait("viewer-second-page", {endKey})
             .wait("viewer-last-page", {"h"})
             .wait("viewer-hex", {escape})
             .wait("rebuilt", {escape});
     }},
};

// --- Running and comparing ---------------------------------------------------

struct Frame {
    std::string name;  // NN-label
    Picture picture;
};

// Plays one session to its end; throws when the program waits for a key the
// script does not have, or a repaint step never came.
fs::path outputDir() { return fs::path(KOVA_BINARY_DIR) / "golden-out"; }

// Queues all keys before the program starts, then lets mainLoop run by itself. The two callbacks
// follow it by counting the keys read, and take a frame whenever that count reaches the start of
// the next step. The frames come back in step order, one for each step.
std::vector<Frame> play(const Session& session) {
    TestProgram t(true);
    prepareDrive(t.drive);
    registerListProgram(t.commands);
    const Script script = session.script();

    // Which step owns each key, and where each step's keys start.
    std::vector<std::size_t> firstKey;
    std::size_t keyCount = 0;
    // firstKey holds the number of keys read before a step begins. The create session starts with
    // steps of 2, 7 and 1 keys, so its first four entries are 0, 2, 9 and 10.
    for (const Step& step : script.steps) {
        firstKey.push_back(keyCount);
        keyCount += step.keys.size();
        t.host.addKeys(step.keys);
    }
    std::vector<Frame> frames;
    std::size_t next = 0;  // the next step to take a frame for
    std::size_t keysRead = 0;
    auto take = [&] {
        // Room for six digits, the hyphen and the closing zero. Numbers start at 01, and the
        // leading zero keeps the files in step order when sorted by name.
        char number[8];
        std::snprintf(number, sizeof number, "%02zu-", next + 1);
        frames.push_back({number + script.steps[next].label, framePicture(t.screen)});
        ++next;
    };
    // Looks for any pixel that is not colour 9 in the strip 25 to 50 rows below the dialog box,
    // columns 300 to 340. The bottom edge is read anew at each call, so the strip follows the box
    // of the moment.
    auto spinnerShown = [&] {
        const int bottom = t.program.dialogBox.bottom;
        for (int y = bottom + 25; y <= bottom + 50; ++y)
            for (int x = 300; x <= 340; ++x)
                if (t.screen.pixel(x, y) != 9) return true;
        return false;
    };
    t.host.onKey([&](const std::string&) {
        // A repaint step still open when the next key is read has missed its moment. This test
        // must stand before take(), which would otherwise store the picture of the key wait under
        // the repaint step's label.
        if (next < script.steps.size() && script.steps[next].atRepaint && keysRead == firstKey[next]) {
            writeIndexedPng(framePicture(t.screen), outputDir() / session.name / "stopped.png");
            throw std::runtime_error("step " + std::to_string(next + 1) + " \"" + script.steps[next].label +
                                     "\": no repaint came before the next key");
        }
        // keysRead counts the keys before this one, so it is raised only after the comparison.
        // Keys in the middle of a step match no start and take no frame.
        if (next < script.steps.size() && keysRead == firstKey[next]) take();
        ++keysRead;
    });
    t.host.onRepaint([&] {
        // Repaints while a wait step is due, or before the preceding keys are all read, are passed
        // over. Once the frame is taken, next moves on, so later repaints of the same work are
        // ignored as well.
        if (next >= script.steps.size() || !script.steps[next].atRepaint || keysRead != firstKey[next])
            return;
        // Leaves the step open, so that a later repaint with the spinner drawn can still serve it.
        if (script.steps[next].spinnerShown && !spinnerShown()) return;
        take();
    });
    try {
        mainLoop(t.program);
    } catch (const ScriptExhausted&) {
        writeIndexedPng(framePicture(t.screen), outputDir() / session.name / "stopped.png");
        // next is also the number of frames taken, so the step before it is the last one reached.
        // With none taken there is no label to give.
        throw std::runtime_error("after step " + std::to_string(next) + " \"" +
                                 (next > 0 ? script.steps[next - 1].label : std::string()) +
                                 "\" the program waited for a key the script does not have");
    }
    // A normal return is not enough: the program may have left early, with steps not reached or
    // keys not read, and the frames would then be incomplete.
    if (next != script.steps.size() || t.host.keysLeft() != 0) {
        throw std::runtime_error("the program ended at step " + std::to_string(next) + " with " +
                                 std::to_string(t.host.keysLeft()) + " keys left");
    }
    return frames;
}

fs::path goldenDir() { return fs::path(KOVA_SOURCE_DIR) / "testdata" / "golden"; }
bool updating() {
    const char* update = std::getenv("KOVA_GOLDEN_UPDATE");
    // Unset, empty and "0" all mean compare. Any other value, even "no", rewrites the golden
    // frames.
    return update && *update && std::string(update) != "0";
}

// Golden pixels dimmed to dark grey where they agree, and bright yellow
// where the new frame differs.
Picture difference(const Picture& goldenPicture, const Picture& actualPicture) {
    const Pixels& golden = goldenPicture.pixels;
    const Pixels& actual = actualPicture.pixels;
    Picture picture{Pixels(actual.size()), actualPicture.mode};
    Pixels& out = picture.pixels;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Colour 9 that agrees turns black and other agreeing colours dark grey: 9 and 9 give 0,
        // 15 and 15 give 8, 9 and 15 give 14. A pixel beyond the end of the golden picture counts
        // as different.
        if (i < golden.size() && golden[i] == actual[i])
            out[i] = golden[i] == 9 ? 0 : 8;
        else
            out[i] = 14;
    }
    return picture;
}

std::string describe(const Picture& goldenPicture, const Picture& actualPicture) {
    // Has to come first, because the loops below index the golden pixels without a check.
    if (goldenPicture.pixels.empty()) return "there is no golden frame";
    const Pixels& golden = goldenPicture.pixels;
    const Pixels& actual = actualPicture.pixels;
    // The bounds start inside out, so the first differing pixel sets all four. Differences at (10,
    // 20) and (12, 18) end as x 10..12, y 18..20.
    int count = 0, left = screenWidth, right = -1, top = screenHeight, bottom = -1;
    for (int y = 0; y < screenHeight; ++y)
        for (int x = 0; x < screenWidth; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * screenWidth + x;
            if (golden[i] == actual[i]) continue;
            ++count;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
            bottom = std::max(bottom, y);
        }
    std::ostringstream text;
    if (goldenPicture.mode != actualPicture.mode)
        text << "the screen is in " << actualPicture.mode << " mode, the golden frame in "
             << goldenPicture.mode << " mode; ";
    // Reached with no differing pixel when only the modes differ. The bounds are still inside out
    // then, so they must not be printed.
    if (count == 0) return text.str() + "the pixels agree";
    text << count << " pixels differ, within x " << left << ".." << right << ", y " << top << ".." << bottom;
    return text.str();
}

class GoldenFramesTest : public ::testing::TestWithParam<Session> {};

// Plays the session first, then either rewrites its golden directory or compares frame by frame,
// and at the end looks for golden files that no frame claims.
TEST_P(GoldenFramesTest, EveryFrameMatches) {
    if (!fs::exists(fs::path(KOVA_SOURCE_DIR) / "data" / "helvb.fon")) GTEST_SKIP() << "no font file";
    const Session& session = GetParam();
    // Clears the pictures of an earlier run, so that what lies here afterwards comes from this
    // one. It must precede play, which may leave stopped.png in this directory.
    fs::remove_all(outputDir() / session.name);
    std::vector<Frame> frames;
    try {
        frames = play(session);
    } catch (const std::exception& error) {
        FAIL() << "session " << session.name << ": " << error.what()
               << "\n  the screen then: " << (outputDir() / session.name / "stopped.png").string();
    }
    const fs::path golden = goldenDir() / session.name;
    const fs::path output = outputDir() / session.name;
    if (updating()) {
        // Reached only after the session has played to its end, so a broken session leaves its
        // golden frames as they were. Removing the directory also drops frames whose step was
        // renamed or taken out.
        fs::remove_all(golden);
        for (const Frame& frame : frames) writeIndexedPng(frame.picture, golden / (frame.name + ".png"));
        return;
    }
    std::set<std::string> expected;
    for (const Frame& frame : frames) {
        // Entered before the comparison, so that frames which match are also known to the search
        // for leftover files below.
        expected.insert(frame.name + ".png");
        const Picture want = readIndexedPng(golden / (frame.name + ".png"));
        // A missing or unreadable golden file gives an empty Picture, which never equals a full
        // frame, so a new step fails until its golden frame is written.
        if (want == frame.picture) continue;
        const fs::path newFrame = output / (frame.name + ".png");
        const fs::path diffFrame = output / (frame.name + ".diff.png");
        writeIndexedPng(frame.picture, newFrame);
        if (!want.pixels.empty()) writeIndexedPng(difference(want, frame.picture), diffFrame);
        // Records the failure and goes on, so that one run reports every frame that differs.
        ADD_FAILURE() << "frame " << session.name << "/" << frame.name << ": "
                      << describe(want, frame.picture)
                      << "\n  golden: " << (golden / (frame.name + ".png")).string()
                      << "\n  new:    " << newFrame.string()
                      << (want.pixels.empty() ? "" : "\n  diff:   " + diffFrame.string())
                      << "\n  after an intended change: make golden";
    }
    // Iterating over a directory that does not exist would throw. A new session has none yet, and
    // its frames have already failed one by one.
    if (fs::exists(golden)) {
        for (const auto& entry : fs::directory_iterator(golden)) {
            EXPECT_TRUE(expected.count(entry.path().filename().string()))
                << "golden frame " << session.name << "/" << entry.path().filename().string()
                << " is no longer made; make golden removes it";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, GoldenFramesTest, ::testing::ValuesIn(sessions), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest takes only letters, digits and underscores in these names, so "no-table" becomes
    // "no_table". Two sessions must not differ merely in a hyphen against an underscore, as test
    // names have to be unique.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

}  // namespace
}  // namespace kova
