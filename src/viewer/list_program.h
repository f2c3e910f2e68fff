// SPDX-License-Identifier: Apache-2.0
// LIST, the text viewer that our command interpreter runs as a built-in
// program: "LIST <file>" shows the file full screen in text mode until the
// user leaves with Escape, X or Q.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/descriptors.h"
#include "screen/screen.h"

namespace kova {

class CommandInterpreter;
class Host;
struct Platform;

void registerListProgram(CommandInterpreter& commands);
// arguments[0] is the DOS file specification of the file to show.
void listProgram(Platform& platform, const std::vector<std::string>& arguments);

struct ViewerCell {
    char32_t character = U' ';
    std::uint8_t foreground = 7;
    std::uint8_t background = 0;
    bool operator==(const ViewerCell&) const = default;
};
using ViewerFrame = std::array<ViewerCell, textRows * textColumns>;

class ListViewer {
public:
    // Opens the file at once, through the file layer; a failure is kept and
    // shown by run. An empty where is a name that does not resolve on the
    // drive.
    ListViewer(Screen& screen, Host& host, std::string displayName, const std::optional<Location>& where);
    ~ListViewer();
    ListViewer(const ListViewer&) = delete;
    ListViewer& operator=(const ListViewer&) = delete;

    // Shows the file until the user leaves. Errors of the file are shown in
    // the cells and end only the viewer; QuitRequested passes through.
    void run();

    // The cells as last painted, and one row of them as UTF-8 (rows from 1).
    const ViewerFrame& frame() const { return frame_; }
    std::string rowText(int row) const;

private:
    struct Document;
    enum class Mode { text, hex };
    static constexpr int pageRows = textRows - 1;

    bool handleKey(const std::string& key);
    // A key that moves the view: whether key was one.
    bool moveByKey(const std::string& key);
    bool moveText(const std::string& key);
    bool moveHex(const std::string& key);
    // A key of one character: false for the ones that leave.
    bool commandKey(char key);
    void handlePromptKey(const std::string& key);
    void layoutText();
    void lineDown();
    void lineUp();
    void goEnd();
    void fillView();
    void toggleHex();
    void find(bool again);
    std::int64_t maxHexTop() const;
    std::int64_t viewStart() const;
    std::int64_t viewEnd() const;
    void resolveLineNumber();

    void render();
    void renderTextLine(int row, std::int64_t start, std::int64_t end);
    void renderHexRow(int row, std::int64_t offset);
    void renderStatus();
    void put(int row, int column, char32_t character, bool highlight);
    bool highlighted(std::int64_t offset) const;
    void paint();
    void showFailure(const std::string& message);

    Screen& screen_;
    Host& host_;
    std::string name_;
    std::unique_ptr<Document> document_;
    std::string failure_;

    Mode mode_ = Mode::text;
    std::int64_t top_ = 0;                 // start of the top line
    std::optional<std::int64_t> topLine_;  // its number, once known
    std::vector<std::int64_t> starts_;     // the shown lines' starts, and the next one
    int column_ = 0;                       // first shown column
    int widest_ = 0;                       // widest shown line, in columns
    std::int64_t hexTop_ = 0;

    bool prompting_ = false;
    std::string promptText_;
    std::string searchText_;  // as typed, code page 437
    std::optional<std::int64_t> match_;
    std::int64_t matchLength_ = 0;
    std::string message_;  // shown once on the status line

    ViewerFrame frame_{};
    ViewerFrame painted_{};
    bool everPainted_ = false;
};

}  // namespace kova
