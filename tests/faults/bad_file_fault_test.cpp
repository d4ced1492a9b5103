// Whatever file is lying around, chosen through the real Load File dialog
// while a stream plays.

#include "fault_fixture.h"

#include <sys/stat.h>

namespace faults {
namespace {

namespace fs = std::filesystem;

enum class Line { Frames, Silence, Mixed };

// What the user sees after choosing the file and pressing Play.
struct Seen {
    AppHarness::DialogEnd dialog;
    bool box;  // a message box came up
    Line line; // what the device receives afterwards
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    static const char* dialogs[] = {"accepted", "still open", "no dialog"};
    static const char* lines[] = {"frames", "silence", "mixed"};
    return out << "{dialog " << dialogs[static_cast<int>(s.dialog)] << ", box " << s.box << ", line "
               << lines[static_cast<int>(s.line)] << '}';
}

// Makes the file at path; a reason when this machine cannot.
using Maker = std::function<std::optional<std::string>(AppHarness& app, const fs::path& path)>;

std::optional<std::string> Bytes(const fs::path& path, std::size_t n) {
    std::ofstream(path, std::ios::binary) << IndexedStream(3).substr(0, n);
    return std::nullopt;
}

// A sysfs attribute claims a size of a page and holds a few bytes: read
// through, it ends before its stated size, just as a file cut short while
// it is read.
std::optional<fs::path> ShortReadingFile() {
    for (const char* candidate :
         {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
          "/sys/devices/system/cpu/possible", "/sys/kernel/profiling"}) {
        struct stat info {};
        if (::stat(candidate, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 28) {
            continue;
        }
        std::ifstream in(candidate, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.is_open() && static_cast<off_t>(text.size()) < info.st_size) {
            return candidate;
        }
    }
    return std::nullopt;
}

struct BadFile {
    const char* name;
    Maker make;
    Seen expected;
};

constexpr auto Accepted = AppHarness::DialogEnd::Accepted;

// Short files end the stream without a word; files that cannot be read end
// it after "Error access file: Cannot open file!" (the box's text is the
// window tests' to read); a folder is never taken as a file.
const BadFile Cases[] = {
    {"empty.ayr",
     [](AppHarness&, const fs::path& p) { return Bytes(p, 0); },
     {Accepted, false, Line::Silence}},
    {"thirteen.ayr",
     [](AppHarness&, const fs::path& p) { return Bytes(p, 13); },
     {Accepted, false, Line::Silence}},
    {"twentyseven.ayr",
     [](AppHarness&, const fs::path& p) { return Bytes(p, 27); },
     {Accepted, false, Line::Silence}},
    {"unreadable.ayr",
     [](AppHarness&, const fs::path& p) -> std::optional<std::string> {
         if (::geteuid() == 0 && !testsupport::OnPath("setpriv")) {
             return "as root without setpriv to drop the file-access override, every file is readable";
         }
         Bytes(p, 42);
         fs::permissions(p, fs::perms::none);
         return std::nullopt;
     },
     {Accepted, true, Line::Silence}},
    // The dialog opens the folder at the first Return, and at the next takes
    // the name inside it, where no such file exists: nothing changes.
    {"folder.ayr",
     [](AppHarness&, const fs::path& p) -> std::optional<std::string> {
         fs::create_directory(p);
         return std::nullopt;
     },
     {Accepted, false, Line::Frames}},
    {"fifo.ayr",
     [](AppHarness&, const fs::path& p) -> std::optional<std::string> {
         if (::mkfifo(p.c_str(), 0644) != 0) {
             return "mkfifo: " + std::string(std::strerror(errno));
         }
         return std::nullopt;
     },
     {Accepted, true, Line::Silence}},
    {"cut.ayr",
     [](AppHarness& app, const fs::path& p) -> std::optional<std::string> {
         const auto source = ShortReadingFile();
         if (!source) {
             return "no sysfs attribute here reads shorter than its stated size";
         }
         if (!testsupport::OnPath("nsenter")) {
             return "nsenter is not installed to mount it in the program's namespace";
         }
         std::ofstream(p).flush();
         if (!app.BindInProgramNamespace(*source, p)) {
             return "cannot mount " + source->string() + " in the program's namespace";
         }
         return std::nullopt;
     },
     {Accepted, true, Line::Silence}},
    {"huge.ayr",
     [](AppHarness&, const fs::path& p) -> std::optional<std::string> {
         std::ofstream(p).flush();
         std::error_code error;
         fs::resize_file(p, std::uintmax_t{1} << 31, error); // sparse: nothing is written
         return error ? std::optional<std::string>("cannot make a 2 GiB sparse file: " + error.message())
                      : std::nullopt;
     },
     {Accepted, true, Line::Silence}},
};

// Expected: each case ends as its row says, and the window keeps answering
// (the next load's dialog comes up) whatever came before.
TEST_F(RealProgram, BadFilesThroughLoadFileEndAsExpectedAndNothingHangs) {
    constexpr int frames = 100;
    AppHarness::Options options;
    options.withoutFileOverride = ::geteuid() == 0 && testsupport::OnPath("setpriv");
    ASSERT_NO_FATAL_FAILURE(Launch(options));
    ASSERT_NO_FATAL_FAILURE(OpenPort(*device_));

    for (const BadFile& c : Cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(PlayStream(*device_, "good.ayr", frames));
        if (const auto skipped = c.make(*app_, app_->Files() / c.name)) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << *skipped << '\n';
            continue;
        }

        Seen seen{};
        seen.dialog = app_->ChooseFile(c.name);
        if (seen.dialog == AppHarness::DialogEnd::StillOpen) {
            ASSERT_TRUE(app_->CancelDialog()) << "the dialog cannot be cancelled";
        }
        std::vector<Arrival> line = device_->ReadPacketsFor(1s);
        // A box that is due comes with the load; waited for only where one is expected.
        const std::string box = app_->FindBox(c.expected.box ? 20s : 0s);
        seen.box = !box.empty();
        if (seen.box) {
            ASSERT_TRUE(app_->DismissBox(box));
        }
        ASSERT_TRUE(app_->Click(AppHarness::Button::Play));
        const auto played = device_->ReadPacketsFor(1500ms);
        line.insert(line.end(), played.begin(), played.end());
        seen.box = seen.box || !app_->FindBox(0s).empty();

        // What the last half second shows; the whole stretch never breaks a
        // packet and never starts a stream over.
        const std::vector<Arrival> last(line.end() - std::min<std::ptrdiff_t>(25, std::ssize(line)),
                                        line.end());
        const LineSummary settled = Summarise(last, frames);
        seen.line = settled.packets > 0 && settled.silence == settled.packets            ? Line::Silence
                    : settled.packets > 0 && settled.silence == 0 && settled.broken == 0 ? Line::Frames
                                                                                         : Line::Mixed;
        EXPECT_EQ(seen, c.expected);
        const LineSummary whole = Summarise(line, frames);
        EXPECT_EQ(whole.broken, 0U);
        EXPECT_EQ(whole.outOfOrder, 0U);
        ASSERT_TRUE(app_->Running());
        ASSERT_TRUE(app_->FindBox(0s).empty()) << "a box is still up";
    }
    // The window still answers after the last case.
    ASSERT_TRUE(app_->Click(AppHarness::Button::LoadFile));
    EXPECT_FALSE(app_->FindWindow(AppHarness::DialogTitle, 20s).empty()) << "the window stopped answering";
    EXPECT_TRUE(app_->CancelDialog());
}

} // namespace
} // namespace faults
