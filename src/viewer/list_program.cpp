// SPDX-License-Identifier: Apache-2.0
#include "viewer/list_program.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/failure.h"
#include "host/host.h"
#include "platform/command_interpreter.h"
#include "platform/platform.h"
#include "screen/keys.h"
#include "text/cell_font.h"
#include "text/utf8.h"
#include "viewer/byte_search.h"
#include "viewer/byte_source.h"
#include "viewer/line_index.h"
#include "viewer/text_decoder.h"

namespace kova {

namespace {
// Shows a file page by page, as text or as hex, until a key ends it. Opening builds the document
// and lays out the first page; the loop in run then settles the line number, renders into frame_,
// paints the cells that changed and polls for a key. Text mode rests on top_ and starts_, hex mode
// on hexTop_, and switching modes converts one into the other. topLine_ is empty while the top
// line's number is unknown, and counting goes on in slices between key polls until it is found.
constexpr int tabWidth = 8;
// Also the room left of a match that find scrolls into sight.
constexpr int scrollColumns = 8;
// hexTop_ stays a multiple of this, so the rows begin at the same offsets however the view moves.
constexpr std::int64_t hexWidth = 16;
// Bytes counted between two key polls while a line number is wanted.
constexpr std::int64_t countSlice = 32 * 1024 * 1024;
constexpr std::size_t promptLimit = 60;

constexpr std::uint8_t textForeground = Ega::lightGrey, textBackground = Ega::black;
constexpr std::uint8_t statusForeground = Ega::black, statusBackground = Ega::lightGrey;
constexpr std::uint8_t matchForeground = Ega::black, matchBackground = Ega::yellow;

std::u32string toU32(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// Fills from the right and leaves leading zeros: 0x1A3 in 8 digits is 000001A3. Digits beyond the
// given width are dropped, so the caller must choose one wide enough.
std::string hexDigits(std::uint64_t value, int digits) {
    static const char digitChars[] = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0 && value; --i, value >>= 4)
        out[static_cast<std::size_t>(i)] = digitChars[value & 15];
    return out;
}
}  // namespace

// The order of the members matters: cache refers to reader, and index to both, so they must be
// built in this order and destroyed in reverse.
struct ListViewer::Document {
    Document(const Location& where, const std::string& name)
        : reader(where, name), cache(reader), index(cache, {}, &reader) {
        std::vector<std::uint8_t> sample(
            static_cast<std::size_t>(std::min<std::int64_t>(reader.size(), encodingSampleSize)));
        // Cuts the sample to what was really read, so no filler zeros are taken for file content.
        sample.resize(cache.readAt(0, sample));
        // The second argument tells whether the sample reaches the end of the file or was cut off.
        encoding = detectEncoding(sample, static_cast<std::int64_t>(sample.size()) >= reader.size());
    }
    FileReader reader;
    BlockCache cache;
    LineIndex index;
    Encoding encoding = Encoding::utf8;
};

void registerListProgram(CommandInterpreter& commands) { commands.registerProgram("LIST", listProgram); }

// Only the first argument is used. Without one, or when no such file is located, the viewer is
// still built and run, and it shows the reason.
void listProgram(Platform& platform, const std::vector<std::string>& arguments) {
    const std::string name = arguments.empty() ? std::string() : arguments.front();
    std::optional<Location> where;
    if (!name.empty()) where = platform.files.locate(name);
    ListViewer viewer(platform.screen, platform.host, name, where);
    viewer.run();
}

// Neither a platform failure nor a lack of memory leaves the constructor: both end with document_
// empty and the message in failure_, which run shows.
ListViewer::ListViewer(Screen& screen, Host& host, std::string displayName,
                       const std::optional<Location>& where)
    : screen_(screen), host_(host), name_(std::move(displayName)) {
    try {
        if (name_.empty()) {
            failure_ = "LIST needs the name of a file to show.";
        } else if (!where) {
            failure_ = describeError("Cannot open", name_, ENOENT);
        } else {
            document_ = std::make_unique<Document>(*where, name_);
            topLine_ = 1;
            layoutText();
        }
    } catch (const PlatformFailure& error) {
        // layoutText may throw after document_ has been set, and run tells success from failure by
        // document_ alone.
        document_.reset();
        failure_ = error.what();
    } catch (const std::bad_alloc&) {
        document_.reset();
        failure_ = "Not enough memory to show " + name_ + ".";
    }
}

// Defined here because Document must be complete where document_ is destroyed.
ListViewer::~ListViewer() = default;

void ListViewer::run() {
    if (!document_) return showFailure(failure_);
    // Drawn again only after a key or once the top line's number is known,
    // so a viewer that waits does next to nothing.
    bool changed = true;
    for (;;) {
        try {
            // Taken before resolveLineNumber, so that the pass in which the number turns up is
            // noticed and drawn.
            const bool knewLine = topLine_.has_value();
            resolveLineNumber();
            if (changed || topLine_.has_value() != knewLine) {
                render();
                paint();
                changed = false;
            }
        } catch (const PlatformFailure& error) {
            return showFailure(error.what());
        }
        const std::string key = host_.pollKey();
        // No key yet: the next pass counts another slice if the line number is still missing.
        if (key.empty()) continue;
        try {
            // False means that the user wants to leave.
            if (!handleKey(key)) return;
        } catch (const PlatformFailure& error) {
            return showFailure(error.what());
        }
        changed = true;
    }
}

// The message goes on the first row and the hint on the third. Text wider than the screen is cut
// off.
void ListViewer::showFailure(const std::string& message) {
    frame_.fill(ViewerCell{});
    const std::u32string lines[] = {toU32(message), toU32("Press any key to return.")};
    for (int row = 0; row < 2; ++row) {
        const std::u32string& line = lines[row];
        for (std::size_t i = 0; i < line.size() && i < textColumns; ++i) {
            frame_[static_cast<std::size_t>(row * 2) * textColumns + i].character = line[i];
        }
    }
    paint();
    nextKey(host_);
}

// --- Moving -------------------------------------------------------------------

void ListViewer::layoutText() {
    LineIndex& index = document_->index;
    // starts_ begins with top_ and holds up to pageRows + 1 entries. The extra one is the first
    // line below the page: it marks where the last visible line ends and shows that there is more
    // to scroll to. Fewer entries mean that the file ends on this page.
    starts_.assign(1, top_);
    while (starts_.size() < pageRows + 1) {
        const auto next = index.nextLineStart(starts_.back());
        if (!next) break;
        starts_.push_back(*next);
    }
}

void ListViewer::lineDown() {
    if (starts_.size() <= pageRows) return;  // the last line is shown already
    starts_.erase(starts_.begin());
    top_ = starts_.front();
    // A step of one line keeps a known number right without counting; an unknown one stays
    // unknown.
    if (topLine_) ++*topLine_;
    // Once no line follows, starts_ stays at pageRows entries, and the check at the top stops
    // further steps.
    if (const auto next = document_->index.nextLineStart(starts_.back())) starts_.push_back(*next);
}

void ListViewer::lineUp() {
    const auto previous = document_->index.previousLineStart(top_);
    if (!previous) return;
    top_ = *previous;
    if (topLine_) --*topLine_;
    starts_.insert(starts_.begin(), top_);
    // Drops the line that slid off the bottom, keeping one start below the page.
    if (starts_.size() > pageRows + 1) starts_.pop_back();
}

// Scrolls back while the screen has room below the last line, so a jump near
// the end still fills the page.
void ListViewer::fillView() {
    while (starts_.size() < pageRows && top_ > 0) {
        const auto before = starts_.size();
        lineUp();
        // Stops when lineUp added nothing, which would otherwise loop for ever.
        if (starts_.size() == before) break;
    }
}

void ListViewer::goEnd() {
    LineIndex& index = document_->index;
    // In an empty file this asks for offset -1, which the index clamps to 0.
    top_ = index.lineStartContaining(index.size() - 1);
    topLine_.reset();
    // Only the line at offset 0 has a number known without counting; for others resolveLineNumber
    // finds it later.
    if (top_ == 0) topLine_ = 1;
    layoutText();
    fillView();
}

std::int64_t ListViewer::maxHexTop() const {
    // Rounds up so that a partly filled last row counts: 1000 bytes make 63 rows.
    const std::int64_t rows = (document_->index.size() + hexWidth - 1) / hexWidth;
    // A file that fits on one page gives 0, so it can't be scrolled.
    return std::max<std::int64_t>(rows - pageRows, 0) * hexWidth;
}

std::int64_t ListViewer::viewStart() const { return mode_ == Mode::text ? top_ : hexTop_; }

// The offset just past the last byte on the page. find uses it to tell whether the last match is
// still in view, and the status line works out its percentage from it.
std::int64_t ListViewer::viewEnd() const {
    const std::int64_t size = document_->index.size();
    if (mode_ == Mode::hex) return std::min(size, hexTop_ + hexWidth * pageRows);
    return starts_.size() > pageRows ? starts_[pageRows] : size;
}

void ListViewer::toggleHex() {
    if (mode_ == Mode::text) {
        mode_ = Mode::hex;
        // Rounds down to a full row, then holds the row within the last page: offset 100 becomes
        // 96.
        hexTop_ = std::min(top_ / hexWidth * hexWidth, maxHexTop());
        return;
    }
    mode_ = Mode::text;
    // hexTop_ may lie in the middle of a line, or in an earlier line than the one shown before, so
    // both the line and its number are worked out anew.
    top_ = document_->index.lineStartContaining(hexTop_);
    topLine_.reset();
    if (top_ == 0) topLine_ = 1;
    layoutText();
    fillView();
}

void ListViewer::resolveLineNumber() {
    if (mode_ != Mode::text || topLine_) return;
    LineIndex& index = document_->index;
    // Counts no further than top_ and at most one slice per call, so keys are still polled while a
    // long count runs.
    if (index.countedUpTo() < top_) index.countSome(std::min(countSlice, top_ - index.countedUpTo()));
    // Stays empty until the count has reached top_.
    topLine_ = index.lineNumberAt(top_);
}

void ListViewer::find(bool again) {
    if (searchText_.empty()) {
        message_ = "Nothing to find again: press F to find.";
        return;
    }
    std::int64_t from = viewStart();
    // Goes on from the last match only while it is in view; after scrolling away, the search
    // starts at the top of the page. Moving by one byte also finds overlapping matches: "aa" in
    // "aaa" is found at 0, then at 1.
    if (again && match_ && *match_ >= viewStart() && *match_ < viewEnd()) from = *match_ + 1;
    const std::string pattern = searchBytes(document_->encoding, searchText_);
    // Reads from the file directly, so a long search does not push the shown blocks out of the
    // cache. It runs to the end of the file and does not start over from the beginning.
    const auto found = findBytes(document_->reader, from, pattern, [this] { host_.keepAlive(); });
    if (!found) {
        // match_ is left alone, so an earlier match stays highlighted.
        message_ = "Not found: " + searchText_;
        host_.beep();
        return;
    }
    match_ = *found;
    // Counted in bytes of the file's encoding, because highlighting compares offsets.
    matchLength_ = static_cast<std::int64_t>(pattern.size());
    if (mode_ == Mode::hex) {
        hexTop_ = std::min(*found / hexWidth * hexWidth, maxHexTop());
        return;
    }
    LineIndex& index = document_->index;
    const std::int64_t lineStart = index.lineStartContaining(*found);
    // A match in the top line needs no new layout, and the line number stays known.
    if (lineStart != top_) {
        top_ = lineStart;
        topLine_.reset();
        if (top_ == 0) topLine_ = 1;
        layoutText();
        fillView();
    }
    // Bring the match into sight when it lies beyond the shown columns.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*found - lineStart));
    bytes.resize(document_->cache.readAt(lineStart, bytes));
    int matchColumn = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '\t') {
            // On to the next tab stop, as renderTextLine does: column 5 goes to 8, and 8 to 16.
            matchColumn = (matchColumn / tabWidth + 1) * tabWidth;
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(
            std::max(decodeChar(document_->encoding, std::span(bytes).subspan(i)).length, 1));
        ++matchColumn;
    }
    if (matchColumn < column_ || matchColumn + 1 > column_ + textColumns) {
        // Goes back to the left edge if the match fits there; otherwise it gets eight columns of
        // context, so a match at column 1000 sets column_ to 992.
        column_ = matchColumn < textColumns ? 0 : matchColumn - scrollColumns;
    }
}

// --- Keys ----------------------------------------------------------------------

bool ListViewer::handleKey(const std::string& key) {
    // A message lasts until the next key.
    message_.clear();
    // The prompt takes every key first, so a letter such as q is typed instead of leaving the
    // viewer.
    if (prompting_) {
        handlePromptKey(key);
        return true;
    }
    if (moveByKey(key)) return true;
    if (key.size() == 1) return commandKey(key[0]);
    return true;
}

bool ListViewer::moveByKey(const std::string& key) {
    if (isKey(key, Key::home)) {
        // Resets both modes at once, so Home means the start of the file whichever mode is shown
        // next.
        top_ = hexTop_ = 0;
        topLine_ = 1;
        column_ = 0;
        // In hex mode the layout can wait, since toggleHex lays the text out again.
        if (mode_ == Mode::text) layoutText();
        return true;
    }
    return mode_ == Mode::text ? moveText(key) : moveHex(key);
}

bool ListViewer::moveText(const std::string& key) {
    if (isKey(key, Key::down)) {
        lineDown();
    } else if (isKey(key, Key::up)) {
        lineUp();
    } else if (isKey(key, Key::pageDown)) {
        // Paging by single steps keeps topLine_ right and stops by itself at the end of the file.
        for (int i = 0; i < pageRows; ++i) lineDown();
    } else if (isKey(key, Key::pageUp)) {
        for (int i = 0; i < pageRows; ++i) lineUp();
    } else if (isKey(key, Key::end)) {
        goEnd();
    } else if (isKey(key, Key::left)) {
        column_ = std::max(column_ - scrollColumns, 0);
    } else if (isKey(key, Key::right)) {
        // Scrolls no further than the widest line of the last render. The outer max keeps column_
        // in place when the lines now shown are narrower than that; without it, the right key
        // could move the view left.
        column_ = std::max(std::min(column_ + scrollColumns, widest_ - textColumns), column_);
    } else {
        return false;
    }
    return true;
}

bool ListViewer::moveHex(const std::string& key) {
    const std::int64_t hexPage = hexWidth * pageRows;
    if (isKey(key, Key::down))
        hexTop_ = std::min(hexTop_ + hexWidth, maxHexTop());
    else if (isKey(key, Key::up))
        hexTop_ = std::max<std::int64_t>(hexTop_ - hexWidth, 0);
    else if (isKey(key, Key::pageDown))
        hexTop_ = std::min(hexTop_ + hexPage, maxHexTop());
    else if (isKey(key, Key::pageUp))
        hexTop_ = std::max<std::int64_t>(hexTop_ - hexPage, 0);
    else if (isKey(key, Key::end))
        hexTop_ = maxHexTop();
    else
        return false;
    return true;
}

// Returns false only for the keys that leave the viewer. An unknown key does nothing but still
// counts as handled.
bool ListViewer::commandKey(char key) {
    switch (key) {
        case static_cast<char>(keyCode(Key::escape)):
        case 'q':
        case 'Q':
        case 'x':
        case 'X':
            return false;
        case 'h':
        case 'H':
            toggleHex();
            break;
        case 'f':
        case 'F':
        case '/':
            prompting_ = true;
            // Only the typed text is cleared; searchText_ keeps the last search for N until a new
            // one is entered.
            promptText_.clear();
            break;
        case 'n':
        case 'N':
            find(true);
            break;
        default:
            break;
    }
    return true;
}

void ListViewer::handlePromptKey(const std::string& key) {
    if (isKey(key, Key::escape)) {
        prompting_ = false;
    } else if (isKey(key, Key::enter)) {
        prompting_ = false;
        // Enter on an empty prompt just closes it and leaves the last search as it was.
        if (!promptText_.empty()) {
            searchText_ = promptText_;
            find(false);
        }
    } else if (isKey(key, Key::backspace)) {
        if (!promptText_.empty()) promptText_.pop_back();
    } else if (key.size() == 1 && static_cast<std::uint8_t>(key[0]) >= 32 &&
               promptText_.size() < promptLimit) {
        // A single byte from 32 up is taken; the unsigned comparison lets those above 127 through
        // as well. At the limit further keys are ignored.
        promptText_ += key;
    }
}

// --- Drawing -------------------------------------------------------------------

void ListViewer::put(int row, int column, char32_t character, bool highlight) {
    // Rows and columns count from 1. Cells outside the screen are dropped here, so the renderers
    // can pass columns that are scrolled out of sight.
    if (row < 1 || row > textRows || column < 1 || column > textColumns) return;
    ViewerCell& cell = frame_[static_cast<std::size_t>((row - 1) * textColumns + column - 1)];
    cell.character = character;
    cell.foreground = highlight ? matchForeground : textForeground;
    cell.background = highlight ? matchBackground : textBackground;
}

bool ListViewer::highlighted(std::int64_t offset) const {
    return match_ && offset >= *match_ && offset < *match_ + matchLength_;
}

void ListViewer::render() {
    frame_.fill(ViewerCell{});
    if (mode_ == Mode::text) {
        // Measured afresh from the lines on the page, so the limit for scrolling right follows
        // what is shown.
        widest_ = 0;
        for (std::size_t i = 0; i < starts_.size() && i < pageRows; ++i) {
            // A line ends where the next one starts, which for the last row is the extra entry in
            // starts_, or else the end of the file.
            const std::int64_t end = i + 1 < starts_.size() ? starts_[i + 1] : document_->index.size();
            renderTextLine(static_cast<int>(i) + 1, starts_[i], end);
        }
    } else {
        for (int row = 1; row <= pageRows; ++row) {
            const std::int64_t offset = hexTop_ + (row - 1) * hexWidth;
            if (offset >= document_->index.size()) break;
            renderHexRow(row, offset);
        }
    }
    renderStatus();
}

void ListViewer::renderTextLine(int row, std::int64_t start, std::int64_t end) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - start));
    bytes.resize(document_->cache.readAt(start, bytes));
    std::size_t length = bytes.size();
    if (length > 0 && bytes[length - 1] == '\n') --length;
    // Drops a carriage return only after a line feed was dropped, as the comparison with the full
    // size shows; one that merely ends the bytes stays part of the text.
    if (length > 0 && bytes[length - 1] == '\r' && length < bytes.size()) --length;
    std::size_t i = 0;
    if (start == 0 && document_->encoding == Encoding::utf8 && length >= 3 && bytes[0] == 0xEF &&
        bytes[1] == 0xBB && bytes[2] == 0xBF) {
        i = 3;  // a byte order mark is no text
    }
    const std::span<const std::uint8_t> line(bytes.data(), length);
    // Counts from 0 across the whole line, including what lies outside the screen; column_ is
    // taken off only when a cell is put.
    int column = 0;
    while (i < length) {
        const std::int64_t offset = start + static_cast<std::int64_t>(i);
        const bool mark = highlighted(offset);
        if (line[i] == '\t') {
            const int stop = (column / tabWidth + 1) * tabWidth;
            // A tab becomes blanks up to its stop, three of them from column 5, and all are
            // highlighted if the tab is part of the match.
            for (; column < stop; ++column) put(row, column - column_ + 1, U' ', mark);
            ++i;
            continue;
        }
        const DecodedChar decoded = decodeChar(document_->encoding, line.subspan(i));
        put(row, column - column_ + 1, decoded.character, mark);
        ++column;
        // Moves on by at least one byte, so the loop ends whatever length the decoder reports.
        i += static_cast<std::size_t>(std::max(decoded.length, 1));
    }
    widest_ = std::max(widest_, column);
}

void ListViewer::renderHexRow(int row, std::int64_t offset) {
    std::uint8_t bytes[hexWidth];
    const std::size_t got = document_->cache.readAt(offset, bytes);
    // The size of the file decides, not the row's offset, so the columns don't shift while
    // scrolling.
    const int digits = document_->index.size() > 0xFFFFFFFFLL ? 12 : 8;
    int column = 1;
    for (const char ch : hexDigits(static_cast<std::uint64_t>(offset), digits)) put(row, column++, ch, false);
    column += 2;
    for (std::size_t i = 0; i < got; ++i) {
        const bool mark = highlighted(offset + static_cast<std::int64_t>(i));
        // With 8 digits the pairs start at column 11, and the extra blank before the ninth puts
        // that one at 36. The characters then fill columns 61 to 76; with 12 digits everything
        // moves right by 4, ending at column 80.
        const int at = column + static_cast<int>(i) * 3 + (i >= 8 ? 1 : 0);
        const std::string pair = hexDigits(bytes[i], 2);
        put(row, at, pair[0], mark);
        put(row, at + 1, pair[1], mark);
        const int ascii = column + 16 * 3 + 2 + static_cast<int>(i);
        // Only printable ASCII is shown as itself; other bytes become a dot.
        put(row, ascii, bytes[i] >= 32 && bytes[i] < 127 ? char32_t{bytes[i]} : U'.', mark);
    }
}

// Shows one of three things, in this order: the open prompt, a pending message, or the name with
// the position. Only the last has a right-hand part.
void ListViewer::renderStatus() {
    std::u32string left, right;
    if (prompting_) {
        left = U"Find: ";
        for (const char ch : promptText_) left += cp437ToUnicode(static_cast<std::uint8_t>(ch));
        left += U'_';
    } else if (!message_.empty()) {
        left = U" ";
        for (const char ch : message_) left += cp437ToUnicode(static_cast<std::uint8_t>(ch));
    } else {
        left = U" " + toU32(name_);
        const std::int64_t size = document_->index.size();
        // An empty file counts as fully shown, which also avoids dividing by zero.
        const std::int64_t percent = size == 0 ? 100 : viewEnd() * 100 / size;
        std::string where;
        if (mode_ == Mode::hex) {
            where = "Offset " + hexDigits(static_cast<std::uint64_t>(hexTop_), size > 0xFFFFFFFFLL ? 12 : 8);
        } else {
            where = "Line " + (topLine_ ? std::to_string(*topLine_) : std::string("?"));
        }
        right = toU32(where + "  " + std::to_string(percent) + "% ");
        const std::u32string hints = U"F Find  N Next  H Hex  Q Quit";
        // The key hints appear only if they leave four columns to spare, so a long name pushes
        // them out first.
        if (left.size() + hints.size() + right.size() + 4 <= static_cast<std::size_t>(textColumns)) {
            const std::size_t gap = textColumns - left.size() - right.size() - hints.size();
            left += std::u32string(gap / 2, U' ') + hints;
        }
    }
    if (left.size() + right.size() > static_cast<std::size_t>(textColumns)) {
        // Keep the end of a long name, where the file's own name is.
        const std::size_t room = textColumns > right.size() + 4 ? textColumns - right.size() - 4 : 0;
        // The four characters of the ellipsis, the tail of left and right together fill the row:
        // with 80 columns and a right part of 14, the tail gets 62.
        left = U" ..." + left.substr(left.size() - std::min(left.size(), room));
    }
    std::u32string line = left;
    line.resize(textColumns - std::min<std::size_t>(right.size(), textColumns), U' ');
    line += right;
    // Makes the line exactly textColumns long, so the loop below never reads past its end.
    line.resize(textColumns, U' ');
    for (int column = 1; column <= textColumns; ++column) {
        ViewerCell& cell = frame_[static_cast<std::size_t>((textRows - 1) * textColumns + column - 1)];
        cell = {line[static_cast<std::size_t>(column - 1)], statusForeground, statusBackground};
    }
}

void ListViewer::paint() {
    for (int row = 1; row <= textRows; ++row) {
        for (int column = 1; column <= textColumns; ++column) {
            const auto at = static_cast<std::size_t>((row - 1) * textColumns + column - 1);
            // The first paint writes every cell, because painted_ says nothing yet about what is
            // on the screen. Later ones write only the cells that differ.
            if (everPainted_ && painted_[at] == frame_[at]) continue;
            screen_.putCell(row, column, frame_[at].character, frame_[at].foreground, frame_[at].background);
        }
    }
    painted_ = frame_;
    everPainted_ = true;
}

// Reads the last rendered frame, not the screen. Rows count from 1, and one out of range gives an
// empty string.
std::string ListViewer::rowText(int row) const {
    std::string out;
    if (row < 1 || row > textRows) return out;
    for (int column = 1; column <= textColumns; ++column) {
        appendUtf8(out, frame_[static_cast<std::size_t>((row - 1) * textColumns + column - 1)].character);
    }
    return out;
}

}  // namespace kova
