// SPDX-License-Identifier: Apache-2.0
// kova_screenshots FONT.FON OUTDIR: plays one scripted session of the real
// program over the headless host and writes the README pictures of it into
// OUTDIR, each stretched to 4:3 as the window shows it. Fails, writing
// nothing further, when the session does not go as scripted.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_loop.h"
#include "fonts/raster_font_kit.h"
#include "host/headless_host.h"
#include "screen/png.h"
#include "sdl/window_geometry.h"
#include "session/program.h"
#include "testing/temp_dir.h"
#include "viewer/list_program.h"

namespace kova {
namespace {

// The headless host, plus a hook on the work that reads no keys: the
// transfer box and its spinner exist only then.
class ShotHost final : public Host {
public:
    explicit ShotHost(Screen& screen) : keys(screen) {}

    std::string pollKey() override { return keys.pollKey(); }
    void beep() override { keys.beep(); }
    void keepAlive() override {
        if (onKeepAlive) onKeepAlive();
    }
    void reportFatal(const std::string& message) override { keys.reportFatal(message); }

    HeadlessHost keys;
    std::function<void()> onKeepAlive;
};

const std::string enter = "\r";
const std::string escape = "\x1b";

// The keys of a session, and which picture to take when.
struct Script {
    std::vector<std::string> keys;
    std::map<std::size_t, std::string> shotBeforeKey;  // keys counted from 0
    std::string busyShot;                              // taken during work that reads no keys
    std::size_t busyAfterKey = 0;

    // A picture of the screen as the program waits for the next key.
    Script& shot(const std::string& name) {
        shotBeforeKey[keys.size()] = name;
        return *this;
    }
    // A picture during the first long work after the keys so far.
    Script& shotWhileBusy(const std::string& name) {
        busyShot = name;
        busyAfterKey = keys.size();
        return *this;
    }
    Script& press(std::initializer_list<std::string> some) {
        keys.insert(keys.end(), some);
        return *this;
    }
    Script& type(std::string_view text) {
        for (const char ch : text) keys.emplace_back(1, ch);
        return *this;
    }
};

// The tour the README describes, in the order a new user meets things.
Script session() {
    Script s;
    s.shot("start-screen").press({"3", enter});  // Encrypt, with no table yet
    s.shot("message").press({" "});
    s.press({"1", enter}).type("mytable.tbl").shot("file-name-prompt").press({enter});
    s.press({"3", enter}).type("letter.txt").press({enter}).type("letter.kov").press({enter});
    s.shot("overwrite-question").press({"y", "n"});
    s.press({"3", enter}).type("report.txt").press({enter}).type("report.kov").press({enter, "n"});
    s.press({"4", enter}).type("letter.kov").press({enter, "s"});
    s.shot("viewer").press({escape});
    s.press({"4", enter}).type("report.kov").press({enter, "f"}).type("report.out").press({enter});
    s.shotWhileBusy("transfer");
    s.press({escape});
    return s;
}

const char* const letter =
    "Dear Ms Okafor,\r\n"
    "\r\n"
    "Thank you for the figures. The quarterly report is attached, protected\r\n"
    "with the table we agreed on last week; the table itself comes by hand.\r\n"
    "\r\n"
    "  Region        Q1      Q2      Q3      Q4\r\n"
    "  North       1 204   1 310   1 287   1 455\r\n"
    "  South         988   1 021   1 104   1 190\r\n"
    "  East          743     802     799     861\r\n"
    "  West        1 530   1 498   1 612   1 704\r\n"
    "\r\n"
    "Please keep the table file apart from the encrypted files: whoever has\r\n"
    "both can read them.\r\n"
    "\r\n"
    "Kind regards,\r\n"
    "Jan\r\n";

// Several blocks, so that the transfer runs long enough to be pictured.
std::string bigReport() {
    std::string text;
    for (int line = 1; text.size() < 3u << 20; ++line)
        text += "Line " + std::to_string(line) + " of the yearly report, in words and figures.\r\n";
    return text;
}

// Nearest-neighbour to whole multiples of the screen, then averaged down to
// 4:3, as the window scales.
RgbImage stretched(const std::uint8_t* pixels, int width, int height) {
    const WindowSize big = prescaleSize({0, 0, width, height});
    const int fx = big.width / screenWidth, fy = big.height / screenHeight;
    RgbImage out{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    for (int oy = 0; oy < height; ++oy) {
        const double from = static_cast<double>(oy) * big.height / height;
        const double to = static_cast<double>(oy + 1) * big.height / height;
        for (int ox = 0; ox < width; ++ox) {
            const double left = static_cast<double>(ox) * big.width / width;
            const double right = static_cast<double>(ox + 1) * big.width / width;
            double sum[3] = {0, 0, 0};
            for (int by = static_cast<int>(from); by < to; ++by) {
                const double wy = std::min<double>(by + 1, to) - std::max<double>(by, from);
                for (int bx = static_cast<int>(left); bx < right; ++bx) {
                    const double w = wy * (std::min<double>(bx + 1, right) - std::max<double>(bx, left));
                    const std::uint32_t c = egaPalette[pixels[(by / fy) * screenWidth + bx / fx] & 15];
                    sum[0] += w * (c >> 16 & 255);
                    sum[1] += w * (c >> 8 & 255);
                    sum[2] += w * (c & 255);
                }
            }
            const double area = (to - from) * (right - left);
            std::uint32_t c = 0;
            for (const double s : sum)
                c = c << 8 | static_cast<std::uint32_t>(std::min(255.0, s / area + 0.5));
            out.pixels[static_cast<std::size_t>(oy) * width + ox] = c;
        }
    }
    return out;
}

int run(const std::filesystem::path& fontFile, const std::filesystem::path& outDir) {
    TempDir drive;
    drive.write("letter.txt", letter);
    drive.write("letter.kov", "an older copy, replaced in the session\r\n");
    drive.write("report.txt", bigReport());

    Screen screen;
    ShotHost host(screen);
    Files files(drive.path());
    std::unique_ptr<FontKit> fonts = makeRasterFontKit(screen, files, fontFile);
    CommandInterpreter commands;
    registerListProgram(commands);
    Program program(Platform{screen, host, files, *fonts, commands});

    const Script script = session();
    host.keys.addKeys(script.keys);

    std::filesystem::create_directories(outDir);
    std::vector<std::string> written;
    const auto save = [&](const std::string& name) {
        const std::filesystem::path file = outDir / (name + ".png");
        writePng(stretched(screen.pixels(), defaultWindowSize.width, defaultWindowSize.height), file);
        written.push_back(file.string());
    };
    std::size_t keysSeen = 0;
    host.keys.onKey([&](const std::string&) {
        if (const auto shot = script.shotBeforeKey.find(keysSeen); shot != script.shotBeforeKey.end())
            save(shot->second);
        ++keysSeen;
    });
    bool busyTaken = false;
    host.onKeepAlive = [&] {
        if (script.busyShot.empty() || busyTaken || keysSeen < script.busyAfterKey) return;
        save(script.busyShot);
        busyTaken = true;
    };

    mainLoop(program);

    for (const std::string& file : written) std::printf("wrote %s\n", file.c_str());
    if (host.keys.keysLeft() != 0 ||
        written.size() != script.shotBeforeKey.size() + (script.busyShot.empty() ? 0 : 1)) {
        std::fprintf(stderr, "kova_screenshots: the session ended early (%zu keys left)\n",
                     host.keys.keysLeft());
        return 1;
    }
    if (!host.keys.fatalMessages().empty()) {
        std::fprintf(stderr, "kova_screenshots: %s\n", host.keys.fatalMessages().front().c_str());
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace kova

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kova_screenshots FONT.FON OUTDIR\n");
        return 2;
    }
    try {
        return kova::run(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kova_screenshots: %s\n", error.what());
        return 1;
    }
}
