// SPDX-License-Identifier: Apache-2.0
// The whole program over the headless host, driven by arbitrary key
// sequences in a small drive. Invariants: nothing crashes or hangs, and the
// drive changes only as a command that completed explains:
//   Create   one file, whose first 256 bytes are the new table (a longer
//            file keeps its tail);
//   Load     nothing;
//   Encrypt  one file that is the header and an old file's bytes encoded,
//            and at most that old file removed;
//   Decrypt  at most one file, an old file's body decoded, and the display
//            file removed.
// A command cut short (the keys ran out, or a fatal error) changes nothing
// but may have removed a display file the user agreed to replace. No
// temporary file is ever left behind.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/main_menu.h"
#include "base/failure.h"
#include "commands/cipher_commands.h"
#include "commands/table_commands.h"
#include "host/headless_host.h"
#include "screen/keys.h"
#include "session/program.h"
#include "testing/fake_font_kit.h"
#include "testing/temp_dir.h"
#include "testing/test_bytes.h"
#include "viewer/list_program.h"

namespace kova {
namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

std::string mapped(std::string_view bytes, const std::array<std::int16_t, 256>& table) {
    std::string out(bytes);
    for (char& ch : out) ch = static_cast<char>(table[static_cast<std::uint8_t>(ch)]);
    return out;
}

// The display file keeps the letters of whoever made it first.
bool isDisplayFile(std::string name) {
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return name == "KOVAFILE.QVX";
}

void seed(const TempDir& drive) {
    const std::string table = tableBytes();
    std::array<std::int16_t, 256> encode{};
    for (int k = 0; k < 256; ++k) encode[k] = static_cast<std::uint8_t>(table[k]);
    std::string plain;
    for (int i = 0; i < 3000; ++i) plain += static_cast<char>(i % 97 == 0 ? '\n' : 'a' + i % 26);
    drive.write("KEY.TBL", table);
    drive.write("PLAIN.TXT", plain);
    drive.write("SECRET.QVX", "QVX-KOVAKEY.TBL     " + mapped(plain, encode));
    drive.write("EXISTS.TXT", "keep me");
    drive.write("SHORT.TBL", table.substr(0, 100));
    drive.write("BAD.TBL", std::string(300, 'z'));
    drive.write("SUB/NOTE.TXT", "a note\n");
}

const std::vector<std::string> keys = {"\r",
                                       "\r",
                                       "\r",
                                       "\x1b",
                                       "\b",
                                       "1",
                                       "2",
                                       "3",
                                       "4",
                                       "5",
                                       "y",
                                       "n",
                                       "s",
                                       "f",
                                       "a",
                                       "x",
                                       "q",
                                       " ",
                                       keyString(Key::up),
                                       keyString(Key::down),
                                       keyString(Key::home),
                                       keyString(Key::end),
                                       keyString(Key::right),
                                       keyString(Key::left),
                                       keyString(Key::pageDown),
                                       keyString(Key::pageUp),
                                       "e",
                                       "t",
                                       "k",
                                       ".",
                                       "\\",
                                       ":",
                                       "*",
                                       "?",
                                       "/",
                                       "\xe9",
                                       "\t"};
const std::vector<std::string> names = {"plain.txt", "key.tbl",    "secret.qvx",    "new.qvx",
                                        "out.txt",   "exists.txt", "sub\\note.txt", "c:\\kovafile.qvx",
                                        "short.tbl", "bad.tbl",    "newkey.tbl",    "nodir\\x.txt",
                                        "sub",       "d:x",        "C:\\SUB\\"};

std::vector<std::string> keysFrom(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < size && out.size() < 600; ++i) {
        if (data[i] >= 200) {
            for (char ch : names[(data[i] - 200u) % names.size()]) out.emplace_back(1, ch);
        } else {
            out.push_back(keys[data[i] % keys.size()]);
        }
    }
    return out;
}

// Whether the change the command made is one it may make.
void checkChange(int command, bool completed, const Snapshot& before, const Snapshot& after,
                 const Program& program) {
    std::vector<std::string> changed, removed;
    for (const auto& [name, bytes] : after) {
        check(name.find(".tmp") == std::string::npos, "a temporary file was left behind");
        const auto old = before.find(name);
        if (old == before.end() || old->second != bytes) changed.push_back(name);
    }
    for (const auto& [name, bytes] : before)
        if (!after.count(name)) removed.push_back(name);

    if (std::getenv("KOVA_FUZZ_VERBOSE")) {
        std::fprintf(stderr, "command %d %s:", command, completed ? "completed" : "cut short");
        for (const auto& name : changed) std::fprintf(stderr, " changed %s", name.c_str());
        for (const auto& name : removed) std::fprintf(stderr, " removed %s", name.c_str());
        std::fprintf(stderr, "\n");
    }
    const bool onlyDisplayFileRemoved = removed.empty() || (removed.size() == 1 && isDisplayFile(removed[0]));
    if (!completed) {
        check(changed.empty() && (command == decryptOption ? onlyDisplayFileRemoved : removed.empty()),
              "a command cut short changed the drive");
        return;
    }
    switch (command) {
        case 1: {
            check(removed.empty() && changed.size() <= 1, "Create changed more than one file");
            if (changed.empty()) return;
            const std::string& bytes = after.at(changed[0]);
            const auto old = before.find(changed[0]);
            const std::string oldBytes = old == before.end() ? "" : old->second;
            check(bytes.size() == std::max<std::size_t>(256, oldBytes.size()), "Create wrote a wrong length");
            for (int k = 0; k < 256; ++k)
                check(static_cast<std::uint8_t>(bytes[k]) == program.table.encodeTable[k],
                      "table file differs");
            check(oldBytes.size() <= 256 || bytes.substr(256) == oldBytes.substr(256), "Create lost a tail");
            return;
        }
        case 2:
            check(changed.empty() && removed.empty(), "Load changed the drive");
            return;
        case 3: {
            check(changed.size() <= 1 && removed.size() <= changed.size(), "Encrypt changed too much");
            if (changed.empty()) return;
            const std::string& bytes = after.at(changed[0]);
            bool explained = false;
            for (const auto& [name, old] : before) {
                if (name == changed[0] || (!removed.empty() && name != removed[0])) continue;
                explained =
                    explained || bytes == program.currentHeader + mapped(old, program.table.encodeTable);
            }
            check(explained, "an encrypted file is not an old file encoded");
            return;
        }
        case 4: {
            check(changed.size() <= 1 && onlyDisplayFileRemoved, "Decrypt changed too much");
            if (changed.empty()) return;
            const std::string& bytes = after.at(changed[0]);
            bool explained = false;
            for (const auto& [name, old] : before) {
                if (name == changed[0] || old.compare(0, 20, program.currentHeader) != 0) continue;
                explained =
                    explained || bytes == mapped(std::string_view(old).substr(20), program.table.decodeTable);
            }
            check(explained, "a decrypted file is not an old file decoded");
            return;
        }
        default:
            check(changed.empty() && removed.empty(), "the menu changed the drive");
    }
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// One drive for the whole fuzzing run, put back to its seeded state before
// each input: making, filling and removing a directory per input cost more
// than the program's own work. `now` is the drive as last seen.
struct Drive {
    TempDir dir;
    Snapshot seeded;
    Snapshot now;
    Drive() {
        seed(dir);
        seeded = snapshot(dir.path());
        now = seeded;
    }
    void restore() {
        for (const auto& [name, bytes] : now)
            if (!seeded.count(name)) std::filesystem::remove(dir / name);
        for (const auto& [name, bytes] : seeded) {
            const auto it = now.find(name);
            if (it == now.end() || it->second != bytes) writeWholeFile(dir / name, bytes);
        }
        now = seeded;
    }
};

Drive& theDrive() {
    static Drive drive;
    return drive;
}

// A fresh program, as kovashield starts, over the shared drive. Its text
// is not drawn: the invariants are about files, and the fake font's boxes
// were a fifth of the run.
struct FuzzProgram {
    explicit FuzzProgram(const std::filesystem::path& root) : files(root) {
        screen.setScreenMode(ScreenMode::graphics);
        registerListProgram(commands);
    }
    Screen screen;
    HeadlessHost host{screen};
    Files files;
    FakeFontKit fonts{nullptr};
    CommandInterpreter commands;
    Program program{Platform{screen, host, files, fonts, commands}};
};

}  // namespace
}  // namespace kova

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kova;
    Drive& drive = theDrive();
    drive.restore();
    FuzzProgram t(drive.dir.path());
    t.host.addKeys(keysFrom(data, size));
    if (std::getenv("KOVA_FUZZ_VERBOSE")) {
        for (const auto& key : keysFrom(data, size))
            std::fprintf(stderr, key.size() == 1 && key[0] >= ' ' ? "%s" : "<%s>",
                         key.size() == 1 && key[0] >= ' ' ? key.c_str()
                         : key == "\r"                    ? "Enter"
                         : key == "\x1b"                  ? "Esc"
                         : key == "\b"                    ? "BS"
                                                          : "ext");
        std::fprintf(stderr, "\n");
    }
    Program& program = t.program;

    try {
        startUp(program);
    } catch (const ScriptExhausted&) {
        return 0;
    }
    for (;;) {
        // What one command left is what the next one starts from.
        const Snapshot before = drive.now;
        int command = 0;
        bool completed = false;
        bool ended = false;
        try {
            program.menuChoice = mainMenu(program, program.menuChoice);
            command = program.menuChoice;
            runMenuOption(program, command);
            ended = command == terminateOption;
            completed = true;
        } catch (const ScriptExhausted&) {
            ended = true;
        } catch (const QuitRequested&) {
            ended = true;
        } catch (const PlatformFailure&) {
            ended = true;
        }
        t.fonts.calls.clear();
        drive.now = snapshot(drive.dir.path());
        checkChange(command, completed, before, drive.now, program);
        if (ended) return 0;
    }
}
