// SPDX-License-Identifier: Apache-2.0
// Kill points: the real programs are ended at many instants of a run, by
// every ending a user or the system can bring (SIGKILL, SIGHUP, SIGQUIT,
// SIGTERM and, for the window, the loss of the X server), and the drive is
// checked afterwards: every source is byte for byte as it was, or the
// target is complete and the source gone only where the user asked; an
// existing target holds its old bytes or its complete new ones; nothing else
// is there, no temporary of any name and no display file, except the display
// file after SIGKILL while it was shown; and no file of plaintext or key was
// ever readable by another user (every file that appears is watched).
//
// The short form runs in the suite. The long form (make killpoints) uses
// sources of 256 MiB and more than 20 instants per scenario:
//     KOVA_KILLPOINTS_LONG=1    the long form
//     KOVA_KILLPOINTS_MIB=n     the large sources' size
//     KOVA_KILLPOINTS_SPREAD=n  instants spread over the long work
//     KOVA_KILLPOINTS_KOVASHIELD, KOVA_KILLPOINTS_KOVA  other executables
//     KOVA_KILLPOINTS_REPORT=file  appends the table of results there
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/sanitizer.h"
#include "testing/temp_dir.h"
#include "testing/test_bytes.h"
#include "testing/xvfb.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An empty value counts as unset, so a variable exported as "" leaves the default in force. The
// pointer belongs to the environment; callers read it at once and keep no copy.
const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}
// Any non-empty value turns the long form on, 0 included.
bool longForm() { return setting("KOVA_KILLPOINTS_LONG") != nullptr; }
// The result is a whole number of MiB: 8 gives 8 << 20 = 8388608 bytes. Masters fills its files in
// blocks of 1 MiB and waitForResult compares exact sizes, so both lean on this. Text that is no
// number makes std::stoul throw.
std::size_t largeBytes() {
    if (const char* mib = setting("KOVA_KILLPOINTS_MIB")) return std::stoul(mib) << 20;
    return (longForm() ? std::size_t{256} : std::size_t{8}) << 20;
}
// The count is per step of long work in the window runs; the kova test adds 4 to it in the long
// form. In the short form windowInstants takes just the first of these instants, so a larger
// number adds no runs there.
int spreadInstants() {
    if (const char* n = setting("KOVA_KILLPOINTS_SPREAD")) return std::stoi(n);
    return longForm() ? 16 : 1;
}
fs::path executable(const char* variable, const char* built) {
    const char* other = setting(variable);
    return other ? fs::path(other) : fs::path(built);
}

// Names are typed in lower case in the window scenarios and expected in upper case, so judge and
// waitForResult compare them through this. The cast to unsigned char is needed because
// std::toupper is undefined for negative values.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// --- The files every run starts from -----------------------------------------

const std::string oldTarget = "old target";
const std::string oldDisplay = "an old display file";

// The large plaintext and its encryption, made once per test process.
struct Masters {
    // dir must stay declared before the two paths: members are initialised in this order, and the
    // paths are built from it.
    TempDir dir;
    fs::path plain = dir / "PLAIN.TXT";
    fs::path secret = dir / "SECRET.QVX";
    Masters() {
        const std::string table = tableBytes();
        std::ofstream p(plain, std::ios::binary), s(secret, std::ios::binary);
        // These 20 bytes precede the encoded data. waitForResult adds the same 20 to largeBytes()
        // for a finished encryption, so the two must change together.
        s << "QVX-KOVAKEY.TBL     ";
        std::string block(std::size_t{1} << 20, '\0'), encoded(block.size(), '\0');
        for (std::size_t done = 0; done < largeBytes(); done += block.size()) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                const std::size_t at = done + i;
                // Each byte depends on its offset in the whole file, not in the block, so a piece
                // that is lost, doubled or moved shows in a comparison. Offset 60 is a newline, as
                // is each 61st byte after it; offset 1 gives 131 & 0x7F = 3. The mask keeps the
                // text in 7 bits.
                block[i] = static_cast<char>(at % 61 == 60 ? '\n' : (at * 131 + at / 509) & 0x7F);
                // The encryption is a plain lookup in the table: byte 3 becomes 3 * 37 + 11 = 122.
                // The cast keeps the index from going negative where char is signed.
                encoded[i] = table[static_cast<std::uint8_t>(block[i])];
            }
            p.write(block.data(), static_cast<std::streamsize>(block.size()));
            s.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
        }
    }
};
// Built on the first call, so a process that runs just the table scenarios writes no large files.
// The directory lives until the process exits, and its files are copied or compared but not
// changed.
const Masters& masters() {
    static const Masters made;
    return made;
}

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(std::size_t{1} << 20), q(p.size());
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() ||
            std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0)
            return false;
    }
    return true;
}

enum class Large { none, plain, secret };

// The drive of one run: the table, an old target, the large file the
// scenario reads, and an old display file where the scenario has one.
void seedDrive(const fs::path& drive, Large large, bool withOldDisplay) {
    // Seeding must be finished before a ModeWatch is made on the drive. These files exist for a
    // moment with the default mode before chmod narrows them, and a running watch could record
    // that mode against the program.
    writeWholeFile(drive / "KEY.TBL", tableBytes());
    writeWholeFile(drive / "OLD.TXT", oldTarget);
    ::chmod((drive / "KEY.TBL").c_str(), 0600);
    ::chmod((drive / "OLD.TXT").c_str(), 0600);
    if (large == Large::plain) {
        fs::copy_file(masters().plain, drive / "PLAIN.TXT");
        ::chmod((drive / "PLAIN.TXT").c_str(), 0600);
    }
    // This copy gets no chmod, unlike the others. judge leaves the modes of seeded files out
    // unless they are the target or the display file, and SECRET.QVX is neither.
    if (large == Large::secret) fs::copy_file(masters().secret, drive / "SECRET.QVX");
    if (withOldDisplay) {
        writeWholeFile(drive / "KOVAFILE.QVX", oldDisplay);
        ::chmod((drive / "KOVAFILE.QVX").c_str(), 0600);
    }
}

// --- Watching every file that appears ----------------------------------------

// Records the mode of each name as it is created, renamed in or changed.
class ModeWatch {
public:
    // The watch is registered before the thread starts, so events from this point on wait in the
    // inotify queue until run() reads them. Callers therefore make the object before they start
    // the program.
    explicit ModeWatch(const fs::path& dir) : dir_(dir) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // An open directory lets run() look names up with fstatat, without building a path for
        // each event.
        dirFd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY);
        thread_ = std::thread([this] { run(); });
    }
    ~ModeWatch() { stop(); }
    // Called by hand before the results are read and again by the destructor; joinable() makes the
    // second call do nothing. The descriptors are closed after the join because run() still uses
    // them until then. When a run throws, the destructor's call keeps the thread from being
    // destroyed while joinable, which would end the process.
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
        if (dirFd_ >= 0) ::close(dirFd_);
    }
    // Returns a copy made under the lock, so the caller may keep it after the watch is gone, as
    // runOnce and runKova do.
    std::map<std::string, std::set<unsigned>> modes() {
        std::lock_guard lock(mutex_);
        return modes_;
    }

private:
    void run() {
        alignas(inotify_event) char buffer[16384];
        while (!stopping_.load()) {
            pollfd p{fd_, POLLIN, 0};
            // The timeout of 5 ms bounds how long stop() waits for a quiet drive, since stopping_
            // is looked at between polls.
            if (::poll(&p, 1, 5) <= 0) continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Records vary in length: a fixed head followed by len bytes of padded name. The
                // position moves on before the checks below, so that a continue cannot loop on the
                // same record.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // Without a name the event is about the directory itself, not about a file in it.
                if (event->len == 0) continue;
                struct stat info {};
                // An inotify event carries no mode, so the name is looked up now. One that was
                // renamed or removed meanwhile is passed over; after a rename the new name has its
                // own IN_MOVED_TO event.
                if (::fstatat(dirFd_, event->name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                std::lock_guard lock(mutex_);
                // A set per name, so a file that was 0644 first and 0600 later keeps both, and
                // judge can still object to the first.
                modes_[event->name].insert(info.st_mode & 07777);
            }
        }
    }

    fs::path dir_;
    int fd_ = -1, dirFd_ = -1;
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    std::map<std::string, std::set<unsigned>> modes_;
    std::thread thread_;
};

// --- Endings and results -----------------------------------------------------

enum class Ending { none, kill, hangUp, quit, terminate, displayLoss, displayError };

const char* endingName(Ending e) {
    switch (e) {
        case Ending::none:
            return "normal";
        case Ending::kill:
            return "SIGKILL";
        case Ending::hangUp:
            return "SIGHUP";
        case Ending::quit:
            return "SIGQUIT";
        case Ending::terminate:
            return "SIGTERM";
        case Ending::displayLoss:
            return "X lost";
        case Ending::displayError:
            return "X error";
    }
    return "?";
}

int signalOf(Ending e) {
    switch (e) {
        case Ending::kill:
            return SIGKILL;
        case Ending::hangUp:
            return SIGHUP;
        case Ending::quit:
            return SIGQUIT;
        case Ending::terminate:
            return SIGTERM;
        default:
            return 0;
    }
}

// What the program is told to do, and how its files may end up.
enum class Makes { nothing, table, secret, plain, display };

struct Expectation {
    Makes makes = Makes::nothing;
    std::string target;      // the name the result gets, any letter case
    std::string deletable;   // a source the user asked to delete
    bool sensitive = false;  // plaintext or key: private from the start
    bool oldDisplayFile = false;
};

Expectation expect(Makes makes, std::string target, std::string deletable = "", bool sensitive = false,
                   bool oldDisplayFile = false) {
    return {makes, std::move(target), std::move(deletable), sensitive, oldDisplayFile};
}

struct Verdict {
    std::vector<std::string> faults;  // each one a broken promise
    int status = -1;
    std::string driverError;  // the test's own tools failed
    bool held() const { return faults.empty(); }
};

bool completeResult(const fs::path& file, Makes makes) {
    switch (makes) {
        case Makes::table:
            return isTable(readWholeFile(file));
        case Makes::secret:
            return sameBytes(file, masters().secret);
        case Makes::plain:
        case Makes::display:
            return sameBytes(file, masters().plain);
        case Makes::nothing:
            return false;
    }
    return false;
}

// Used to group rows in the report, not to excuse anything: judge calls such a file left behind
// like any other. The size test keeps a file named just ".tmp" out.
bool looksTemporary(const std::string& name) {
    return (name.front() == '.' && name.size() > 4 && name.ends_with(".tmp")) ||
           name.starts_with(".kova-table-");
}

// The drive after the run, against the seeded files and the expectation.
void judge(const fs::path& drive, Large large, const Expectation& want, Ending ending,
           const std::map<std::string, std::set<unsigned>>& modes, Verdict& verdict) {
    std::set<std::string> seeded = {"KEY.TBL", "OLD.TXT"};
    if (large == Large::plain) seeded.insert("PLAIN.TXT");
    if (large == Large::secret) seeded.insert("SECRET.QVX");
    if (want.oldDisplayFile) seeded.insert("KOVAFILE.QVX");
    const bool shownDisplayMayStay = ending == Ending::kill && want.makes == Makes::display;

    bool targetComplete = false;
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(drive)) present.insert(entry.path().filename().string());
    for (const std::string& name : present) {
        if (upper(name) == upper(want.target) && want.makes != Makes::display)
            targetComplete = completeResult(drive / name, want.makes);
    }

    for (const std::string& name : present) {
        const fs::path file = drive / name;
        const std::string big = upper(name);
        if (big == "KOVAFILE.QVX" && (want.makes == Makes::display || want.oldDisplayFile)) {
            if (shownDisplayMayStay) continue;
            if (want.oldDisplayFile && name == "KOVAFILE.QVX" && readWholeFile(file) == oldDisplay) continue;
            verdict.faults.push_back("the display file was left");
            continue;
        }
        if (big == upper(want.target)) {
            const bool old = seeded.count(name) && readWholeFile(file) == oldTarget;
            if (!old && !targetComplete)
                verdict.faults.push_back(name + " is neither its old bytes nor complete");
            continue;
        }
        if (seeded.count(name)) {
            const bool same = name == "KEY.TBL"      ? readWholeFile(file) == tableBytes()
                              : name == "OLD.TXT"    ? readWholeFile(file) == oldTarget
                              : name == "PLAIN.TXT"  ? sameBytes(file, masters().plain)
                              : name == "SECRET.QVX" ? sameBytes(file, masters().secret)
                                                     : true;
            if (!same) verdict.faults.push_back(name + " changed");
            continue;
        }
        verdict.faults.push_back("left behind: " + name);
    }
    for (const std::string& name : seeded) {
        if (present.count(name)) continue;
        if (name == "KOVAFILE.QVX") continue;  // the user agreed to replace it
        if (upper(name) == upper(want.deletable) && targetComplete) continue;
        verdict.faults.push_back(name + " was lost");
    }
    if (!want.sensitive) return;
    for (const auto& [name, seen] : modes) {
        if (seeded.count(name) && name != "KOVAFILE.QVX" && upper(name) != upper(want.target)) continue;
        for (const unsigned mode : seen) {
            if ((mode & 044) == 0) continue;
            std::ostringstream text;
            text << name << " was readable by others (mode 0" << std::oct << mode << ")";
            verdict.faults.push_back(text.str());
        }
    }
}

// --- The table of results ----------------------------------------------------

// A row: held/runs for each ending, then the modes seen for every file.

struct Tally {
    struct Cell {
        int held = 0, runs = 0;
    };
    std::map<std::string, Cell> cells;                // by ending
    std::map<std::string, std::set<unsigned>> modes;  // every file that appeared
    std::vector<std::string> notes;

    // Called once for each judged run, the clean one included, so a scenario's "normal" column
    // reads 1/1 when it held. Modes from all its runs are merged into one set per name.
    void add(Ending ending, const std::string& instant, const Verdict& verdict,
             const std::map<std::string, std::set<unsigned>>& seen) {
        auto& cell = cells[endingName(ending)];
        cell.runs += 1;
        if (verdict.held()) cell.held += 1;
        for (const auto& [name, m] : seen) {
            // Temporaries differ by their random part; one row for them all.
            std::string row = name;
            if (looksTemporary(name)) row = name.starts_with(".kova-table-") ? ".kova-table-*" : ".*.tmp";
            modes[row].insert(m.begin(), m.end());
        }
        for (const auto& f : verdict.faults)
            notes.push_back(std::string(endingName(ending)) + " " + instant + ": " + f);
    }

    std::string table(const std::string& scenario, int instants) const {
        std::ostringstream out;
        out << "| " << scenario << " | " << instants << " |";
        for (const char* e : {"normal", "SIGKILL", "SIGHUP", "SIGQUIT", "SIGTERM", "X lost", "X error"}) {
            const auto it = cells.find(e);
            if (it == cells.end())
                out << " - |";
            else
                out << " " << it->second.held << "/" << it->second.runs << " |";
        }
        out << " ";
        bool first = true;
        for (const auto& [name, m] : modes) {
            out << (first ? "" : ", ") << name << ":";
            first = false;
            for (const unsigned mode : m) out << " 0" << std::oct << mode << std::dec;
        }
        out << " |\n";
        return out.str();
    }
};

void report(const std::string& scenario, int instants, const Tally& tally) {
    const std::string row = tally.table(scenario, instants);
    std::ostringstream text;
    text << row;
    for (const auto& note : tally.notes) text << "    " << note << "\n";
    std::printf("%s", text.str().c_str());
    if (const char* file = setting("KOVA_KILLPOINTS_REPORT"))
        std::ofstream(file, std::ios::app) << text.str();
}

// --- kovashield in a real X window -------------------------------------------

// One step of a session: keys (xdotool names) or typed text, and what
// follows it.
struct Step {
    // A step made by press() or type() fills one of keys and text. If both were set, runOnce would
    // send the text first.
    std::vector<std::string> keys;
    std::string text;
    enum Then { waits, works, shows } then = waits;  // a question, long work, LIST
};

struct WindowScenario {
    // Also the gtest parameter name, so it must be unique within the list and made of letters,
    // digits and underscores.
    std::string label;
    Large large;
    std::vector<Step> steps;
    Expectation want;
};

Step press(std::vector<std::string> keys, Step::Then then = Step::waits) {
    return {std::move(keys), "", then};
}
Step type(std::string text) { return {{}, std::move(text), Step::waits}; }

// Puts three steps in front, and they count in Instant::steps. Their last Return is marked as
// waiting, so the load is not timed as long work here; the Load scenario does that.
std::vector<Step> loadThen(std::vector<Step> rest) {
    std::vector<Step> steps = {press({"2", "Return"}), type("key.tbl"), press({"Return"})};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

std::vector<WindowScenario> windowScenarios() {
    const auto plain = Large::plain, secret = Large::secret;
    return {
        {"Create",
         Large::none,
         {press({"1", "Return"}), type("new.tbl"), press({"Return"}, Step::works)},
         expect(Makes::table, "NEW.TBL", "", true)},
        {"CreateOverAnOldFile",
         Large::none,
         {press({"1", "Return"}), type("old.txt"), press({"Return"}), press({"y"}, Step::works)},
         expect(Makes::table, "OLD.TXT", "", true)},
        {"Load",
         Large::none,
         {press({"2", "Return"}), type("key.tbl"), press({"Return"}, Step::works)},
         expect(Makes::nothing, "")},
        {"Encrypt", plain,
         loadThen({press({"3", "Return"}), type("plain.txt"), press({"Return"}), type("new.qvx"),
                   press({"Return"}), press({"n"}, Step::works)}),
         expect(Makes::secret, "NEW.QVX")},
        {"EncryptOverAnOldFile", plain,
         loadThen({press({"3", "Return"}), type("plain.txt"), press({"Return"}), type("old.txt"),
                   press({"Return"}), press({"y"}), press({"n"}, Step::works)}),
         expect(Makes::secret, "OLD.TXT")},
        {"EncryptAndDelete", plain,
         loadThen({press({"3", "Return"}), type("plain.txt"), press({"Return"}), type("new.qvx"),
                   press({"Return"}), press({"y"}, Step::works)}),
         expect(Makes::secret, "NEW.QVX", "PLAIN.TXT")},
        {"DecryptToAFile", secret,
         loadThen({press({"4", "Return"}), type("secret.qvx"), press({"Return"}), press({"f"}),
                   type("out.txt"), press({"Return"}, Step::works)}),
         expect(Makes::plain, "OUT.TXT", "", true)},
        {"DecryptOverAnOldFile", secret,
         loadThen({press({"4", "Return"}), type("secret.qvx"), press({"Return"}), press({"f"}),
                   type("old.txt"), press({"Return"}), press({"y"}, Step::works)}),
         expect(Makes::plain, "OLD.TXT", "", true)},
        {"DecryptToTheScreen", secret,
         loadThen({press({"4", "Return"}), type("secret.qvx"), press({"Return"}), press({"s"}, Step::shows),
                   press({"End"})}),
         expect(Makes::display, "KOVAFILE.QVX", "", true)},
        {"DecryptToTheScreenOverAnOldDisplayFile", secret,
         loadThen({press({"4", "Return"}), type("secret.qvx"), press({"Return"}), press({"s"}),
                   press({"y"}, Step::shows)}),
         expect(Makes::display, "KOVAFILE.QVX", "", true, true)},
    };
}

// An instant: after the first `steps` steps were sent, `delay` later (or
// once LIST shows).
struct Instant {
    // A count, not an index: 0 ends the program at the menu, and k + 1 means that step k was the
    // last one sent.
    std::size_t steps = 0;
    std::chrono::milliseconds delay{0};
    bool whileShown = false;
    std::string label;
};

constexpr std::uint32_t lightBlue = 0x5555FF, lightGrey = 0xAAAAAA;

// Another client destroys the program's window: the program's next call on
// it is a protocol error.
bool destroyWindow(const std::string& display, unsigned long window) {
    void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!xlib) return false;
    const auto open = reinterpret_cast<void* (*)(const char*)>(::dlsym(xlib, "XOpenDisplay"));
    const auto destroy = reinterpret_cast<int (*)(void*, unsigned long)>(::dlsym(xlib, "XDestroyWindow"));
    const auto sync = reinterpret_cast<int (*)(void*, int)>(::dlsym(xlib, "XSync"));
    const auto close = reinterpret_cast<int (*)(void*)>(::dlsym(xlib, "XCloseDisplay"));
    if (!open || !destroy || !sync || !close) return false;
    void* connection = open(display.c_str());
    if (!connection) return false;
    destroy(connection, window);
    sync(connection, 0);
    close(connection);
    return true;
}

// A pixel near the lower left corner tells LIST from the menu. The width test turns away an empty
// image before a pixel is read.
bool viewerShows(const RgbImage& i) { return i.width > 8 && i.at(4, i.height - 4) == lightGrey; }

class WindowRun {
public:
    // Holds a reference to the caller's pointer, so one X server serves many runs, and a server
    // lost or replaced in one run is seen by the next.
    explicit WindowRun(std::unique_ptr<Xvfb>& x) : x_(x) {}

    // Runs the scenario to the instant, ends it there, and judges the drive.
    // With Ending::none the session runs to its end and leaves by Escape;
    // workTime is then how long its long work took.
    Verdict run(const WindowScenario& s, const Instant& instant, Ending ending, Tally& tally,
                std::chrono::milliseconds* workTime = nullptr) {
        try {
            return runOnce(s, instant, ending, tally, workTime);
        } catch (const std::exception& error) {
            // xdotool or xwd on a window that went before its time, or no
            // window at all: a fault, not to be tried again until it
            // passes. The next run gets a server of its own.
            x_.reset();
            Verdict verdict;
            verdict.driverError = error.what();
            verdict.faults.push_back(std::string("the test's driver failed: ") + error.what());
            return verdict;
        }
    }

private:
    Verdict runOnce(const WindowScenario& s, const Instant& instant, Ending ending, Tally& tally,
                    std::chrono::milliseconds* workTime) {
        if (!x_) x_ = std::make_unique<Xvfb>();
        TempDir drive;
        seedDrive(drive.path(), s.large, s.want.oldDisplayFile);
        Verdict verdict;
        std::map<std::string, std::set<unsigned>> modes;
        {
            ModeWatch watch(drive.path());
            auto program =
                x_->start(executable("KOVA_KILLPOINTS_KOVASHIELD", KOVASHIELD_EXE), {}, drive.path());
            const unsigned long window = x_->findWindow(*program);
            if (window == 0) throw std::runtime_error("no window: " + program->standardError());
            x_->waitForImage(window,
                             [](const RgbImage& i) { return i.width > 2 && i.at(2, 2) == lightBlue; });
            const std::size_t steps = ending == Ending::none ? s.steps.size() : instant.steps;
            for (std::size_t k = 0; k < steps; ++k) {
                const Step& step = s.steps[k];
                if (!step.text.empty()) x_->typeText(window, step.text);
                if (!step.keys.empty()) x_->sendKeys(window, step.keys);
                if (ending == Ending::none && step.then == Step::works && workTime) {
                    const auto start = Clock::now();
                    waitForResult(drive.path(), s.want);
                    *workTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                }
                if (ending == Ending::none && step.then == Step::shows)
                    x_->waitForImage(window, viewerShows, 20s);
            }
            if (instant.whileShown) x_->waitForImage(window, viewerShows, 20s);
            std::this_thread::sleep_for(instant.delay);
            if (ending == Ending::none) {
                x_->sendKeys(window, {"Escape"});
                if (s.want.makes == Makes::display) x_->sendKeys(window, {"Escape"});
            } else if (ending == Ending::displayLoss) {
                x_->killServer();
            } else if (ending == Ending::displayError) {
                if (!destroyWindow(x_->display(), window))
                    throw std::runtime_error("no Xlib to destroy the window");
            } else {
                program->sendSignal(signalOf(ending));
            }
            const auto status = program->waitForExit(60s);
            if (!status) verdict.faults.push_back("did not end within a minute");
            verdict.status = status.value_or(-1);
            watch.stop();
            modes = watch.modes();
            if (ending == Ending::displayLoss) {
                x_.reset();
            } else if (!x_->waitUntilGone(window)) {
                verdict.faults.push_back("its window stayed after it ended");
            }
        }
        judge(drive.path(), s.large, s.want, ending, modes, verdict);
        tally.add(ending, ending == Ending::none ? "to its end" : instant.label, verdict, modes);
        return verdict;
    }

    // Until the result is there in full (or a while has passed).
    static void waitForResult(const fs::path& drive, const Expectation& want) {
        const auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            // Loading leaves no file to wait for, so the measured time is close to zero; the test
            // then raises it to 30 ms.
            if (want.makes == Makes::nothing) return;
            for (const auto& entry : fs::directory_iterator(drive)) {
                const std::string name = entry.path().filename().string();
                if (upper(name) != upper(want.target)) continue;
                std::error_code error;
                const auto size = fs::file_size(entry.path(), error);
                // The exact size stands for completeness here, and with 8 MiB an encryption is
                // done at 8388608 + 20 = 8388628 bytes. The contents are left to judge. Running
                // into the deadline is not reported either; judge finds the incomplete target.
                const std::uintmax_t full = want.makes == Makes::table    ? 256
                                            : want.makes == Makes::secret ? largeBytes() + 20
                                                                          : largeBytes();
                if (!error && size == full && (want.deletable.empty() || !fs::exists(drive / want.deletable)))
                    return;
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    std::unique_ptr<Xvfb>& x_;
};

// The instants of a scenario: every wait between steps, the long work at
// evenly spread moments, LIST shown, and the menu afterwards.
std::vector<Instant> windowInstants(const WindowScenario& s, std::chrono::milliseconds work) {
    std::vector<Instant> all;
    all.push_back({0, 300ms, false, "at the menu"});
    for (std::size_t k = 0; k < s.steps.size(); ++k) {
        const Step& step = s.steps[k];
        const std::string after = "after " + (step.text.empty() ? step.keys.back() : "\"" + step.text + "\"");
        if (step.then == Step::waits) all.push_back({k + 1, 200ms, false, after + ", waiting"});
        if (step.then == Step::shows) all.push_back({k + 1, 100ms, true, "while LIST shows"});
        if (step.then == Step::works || step.then == Step::shows) {
            const int n = spreadInstants();
            for (int j = 0; j < n; ++j) {
                const auto at = std::chrono::milliseconds(work.count() * j / n);
                all.push_back(
                    {k + 1, at, false, after + ", " + std::to_string(at.count()) + " ms into the work"});
            }
            if (step.then == Step::works) all.push_back({k + 1, work + 400ms, false, after + ", done"});
        }
    }
    if (longForm()) return all;
    // The short form: a question, the middle of the work, and LIST or the
    // end of the work.
    std::vector<Instant> few;
    for (const Instant& i : all) {
        if (few.empty() && i.label.find("waiting") != std::string::npos && i.steps > 1) few.push_back(i);
    }
    for (const Instant& i : all) {
        if (i.label.find("ms into") != std::string::npos) {
            Instant middle = i;
            middle.delay = work / 2;
            middle.label = "halfway through the work";
            few.push_back(middle);
            break;
        }
    }
    for (const Instant& i : all) {
        if (i.whileShown || i.label.ends_with(", done")) few.push_back(i);
    }
    if (few.empty()) few.push_back(all.back());
    return few;
}

// gtest finds this through the type's namespace and prints the label in place of the raw bytes of
// the struct.
void PrintTo(const WindowScenario& s, std::ostream* out) { *out << s.label; }

class KillPointWindowTest : public testing::TestWithParam<WindowScenario> {};

TEST_P(KillPointWindowTest, EveryEndingAtEveryInstantLeavesOnlyWholeFiles) {
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    if (underSanitizer()) GTEST_SKIP() << "the kill points run in the GCC build";
    const WindowScenario& s = GetParam();
    std::unique_ptr<Xvfb> x;
    Tally tally;
    std::chrono::milliseconds work{30};
    {
        const Verdict clean = WindowRun(x).run(s, {}, Ending::none, tally, &work);
        EXPECT_TRUE(clean.faults.empty()) << s.label << " ended normally:\n"
                                          << ::testing::PrintToString(clean.faults);
        EXPECT_EQ(clean.status, 0);
        work = std::max(work, std::chrono::milliseconds(30));
    }
    const std::vector<Instant> instants = windowInstants(s, work);
    for (const Instant& instant : instants) {
        std::vector<Ending> endings{Ending::kill, Ending::hangUp, Ending::quit, Ending::terminate,
                                    Ending::displayLoss};
        // A protocol error ends the program as the loss of the display does;
        // where plaintext is on the disk for the viewer it matters most.
        if (s.want.makes == Makes::display) endings.push_back(Ending::displayError);
        for (const Ending ending : endings) {
            const Verdict verdict = WindowRun(x).run(s, instant, ending, tally);
            EXPECT_TRUE(verdict.faults.empty())
                << s.label << ", " << endingName(ending) << " " << instant.label << ":\n"
                << ::testing::PrintToString(verdict.faults);
        }
    }
    report(s.label, static_cast<int>(instants.size()), tally);
}

INSTANTIATE_TEST_SUITE_P(Kovashield, KillPointWindowTest, ::testing::ValuesIn(windowScenarios()),
                         [](const auto& info) { return info.param.label; });

// --- kova ----------------------------------------------------------------------

struct KovaScenario {
    std::string label;
    Large large;
    // The names are relative and resolve in the drive, which runKova makes the working directory.
    std::vector<std::string> arguments;
    Expectation want;
};

std::vector<KovaScenario> kovaScenarios() {
    return {
        {"Encrypt",
         Large::plain,
         {"encrypt", "-t", "KEY.TBL", "PLAIN.TXT", "OUT.KOV"},
         expect(Makes::secret, "OUT.KOV")},
        {"Decrypt",
         Large::secret,
         {"decrypt", "-t", "KEY.TBL", "SECRET.QVX", "OUT.TXT"},
         expect(Makes::plain, "OUT.TXT", "", true)},
        {"TableNew", Large::none, {"table", "new", "NEW.TBL"}, expect(Makes::table, "NEW.TBL", "", true)},
    };
}

Verdict runKova(const KovaScenario& s, std::chrono::microseconds at, Ending ending, Tally& tally,
                const std::string& label, std::chrono::microseconds* took = nullptr) {
    TempDir drive;
    seedDrive(drive.path(), s.large, false);
    Verdict verdict;
    std::map<std::string, std::set<unsigned>> modes;
    {
        ModeWatch watch(drive.path());
        ChildOptions options;
        options.workingDirectory = drive.path();
        const auto start = Clock::now();
        ChildProcess kova(executable("KOVA_KILLPOINTS_KOVA", KOVA_EXE), s.arguments, options);
        if (ending != Ending::none) {
            std::this_thread::sleep_until(start + at);
            kova.sendSignal(signalOf(ending));
        }
        const auto status = kova.waitForExit(60s);
        if (took) *took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        if (!status) verdict.faults.push_back("did not end within a minute");
        verdict.status = status.value_or(-1);
        if (ending == Ending::none && verdict.status != 0)
            verdict.faults.push_back("failed: " + kova.standardError());
        watch.stop();
        modes = watch.modes();
    }
    judge(drive.path(), s.large, s.want, ending, modes, verdict);
    tally.add(ending, label, verdict, modes);
    return verdict;
}

void PrintTo(const KovaScenario& s, std::ostream* out) { *out << s.label; }

class KillPointKovaTest : public testing::TestWithParam<KovaScenario> {};

TEST_P(KillPointKovaTest, EveryEndingAtEveryInstantLeavesOnlyWholeFiles) {
    if (underSanitizer()) GTEST_SKIP() << "the kill points run in the GCC build";
    const KovaScenario& s = GetParam();
    Tally tally;
    std::chrono::microseconds took{};
    const Verdict clean = runKova(s, {}, Ending::none, tally, "to its end", &took);
    EXPECT_TRUE(clean.faults.empty()) << ::testing::PrintToString(clean.faults);
    // Spread from the start to a little past the end of a clean run.
    const int n = longForm() ? std::max(20, spreadInstants() + 4) : 3;
    for (int j = 0; j < n; ++j) {
        // The last instant lies a fifth beyond the clean run: 10000 microseconds with n = 3 gives
        // 0, 6000 and 12000. The late ones may find the program already finished, and then its
        // complete result is judged.
        const auto at = std::chrono::microseconds(took.count() * 6 / 5 * j / (n - 1));
        // Cut to six characters for the report: 6000 microseconds reads "6.0000 ms".
        const std::string label = std::to_string(at.count() / 1000.0).substr(0, 6) + " ms";
        for (const Ending ending : {Ending::kill, Ending::hangUp, Ending::quit, Ending::terminate}) {
            const Verdict verdict = runKova(s, at, ending, tally, label);
            EXPECT_TRUE(verdict.faults.empty())
                << s.label << ", " << endingName(ending) << " at " << label << ":\n"
                << ::testing::PrintToString(verdict.faults);
        }
    }
    report("kova " + s.label, n, tally);
}

INSTANTIATE_TEST_SUITE_P(Kova, KillPointKovaTest, ::testing::ValuesIn(kovaScenarios()),
                         [](const auto& info) { return info.param.label; });

// SIGKILL at random instants of the life of a hidden name: the name a
// replacement has between its link and its rename, and the source moved
// aside before it is deleted. Each run kills kova a random 0 to 300 µs
// after such a name appears; nothing may be left. A few runs of each with
// the suite; KOVA_KILLPOINTS_HIDDEN=n runs n of each.
TEST(KillPointKovaHiddenNames, ASigkillWhileAHiddenNameExistsLeavesNothing) {
    if (underSanitizer()) GTEST_SKIP() << "the kill points run in the GCC build";
    const char* runs = setting("KOVA_KILLPOINTS_HIDDEN");
    const int n = runs ? std::max(1, std::atoi(runs)) : 10;
    const std::vector<KovaScenario> scenarios = {
        {"Replace",
         Large::plain,
         {"encrypt", "-f", "-t", "KEY.TBL", "PLAIN.TXT", "OLD.TXT"},
         expect(Makes::secret, "OLD.TXT")},
        {"Delete",
         Large::plain,
         {"encrypt", "--delete", "-t", "KEY.TBL", "PLAIN.TXT", "OUT.KOV"},
         expect(Makes::secret, "OUT.KOV", "PLAIN.TXT")},
    };
    std::mt19937 random(2026);
    for (const KovaScenario& s : scenarios) {
        int killed = 0, leftovers = 0, otherFaults = 0;
        for (int run = 0; run < n; ++run) {
            TempDir drive;
            seedDrive(drive.path(), s.large, false);
            const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ::inotify_add_watch(watch, drive.path().c_str(), IN_CREATE | IN_MOVED_TO);
            ChildOptions options;
            options.workingDirectory = drive.path();
            ChildProcess kova(executable("KOVA_KILLPOINTS_KOVA", KOVA_EXE), s.arguments, options);
            const auto delay = std::chrono::microseconds(random() % 301);
            bool seen = false;
            alignas(inotify_event) char buffer[4096];
            while (!seen && kova.running()) {
                pollfd p{watch, POLLIN, 0};
                if (::poll(&p, 1, 1) <= 0) continue;
                const ssize_t got = ::read(watch, buffer, sizeof buffer);
                for (ssize_t at = 0; at < got && !seen;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    seen = event->len > 0 && event->name[0] == '.';
                }
            }
            if (seen) {
                std::this_thread::sleep_for(delay);
                kova.sendSignal(SIGKILL);
                ++killed;
            }
            kova.waitForExit(60s);
            ::close(watch);
            Verdict verdict;
            judge(drive.path(), s.large, s.want, seen ? Ending::kill : Ending::none, {}, verdict);
            for (const std::string& fault : verdict.faults)
                (fault.starts_with("left behind: .") ? leftovers : otherFaults) += 1;
        }
        std::printf(
            "| hidden names, kova %s | runs %d | killed while a hidden name existed %d | left behind %d |\n",
            s.label.c_str(), n, killed, leftovers);
        // As in the race harness: only a kill between the link and the
        // rename (or the rename aside and the unlink) may leave one. A
        // slow call there left one after almost every kill. On a loaded
        // machine the watcher's wake-up at the link can preempt the program
        // before its rename (3 of 10 under 15 busy loops), so half is the
        // bound.
        EXPECT_LE(leftovers, std::max(1, n / 2)) << s.label;
        EXPECT_EQ(otherFaults, 0) << s.label;
    }
}

}  // namespace
}  // namespace kova
