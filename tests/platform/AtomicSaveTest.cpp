// The atomic-save helper: what a failed save reports, renames that keep a file that appeared,
// and which names are its temporaries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "platform/files/AtomicSave.h"
#include "tests/support/TestSupport.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as empty text.
std::string Text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts whatever is in the folder, so a temporary left behind shows up as a second entry.
std::size_t EntriesIn(const fs::path& dir) {
  return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

const std::vector<uint8_t> kNew = {'n', 'e', 'w'};

// The first save meets no file and the second replaces one; both must leave the folder with a
// single entry.
TEST(AtomicSave, SavesAndReplacesKeepingNoTemporary) {
  const vorlent::test::TempDir tmp;
  const fs::path file = tmp.path() / "f";
  ASSERT_TRUE(SaveFile(file, kNew));
  EXPECT_EQ(Text(file), "new");
  std::ofstream(file) << "old";
  ASSERT_TRUE(SaveFile(file, kNew));
  EXPECT_EQ(Text(file), "new");
  EXPECT_EQ(EntriesIn(tmp.path()), 1u);
}

// In a sticky folder everyone may write, a link of another user is not followed, as the kernel
// would not; one of the folder's owner or our own is.
TEST(AtomicSave, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const vorlent::test::TempDir tmp;
  const fs::path shared = tmp.path() / "shared", victim = tmp.path() / "victim", link = shared / "f";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  std::ofstream(victim) << "old";
  fs::create_symlink(victim, link);
  ASSERT_EQ(::lchown(link.c_str(), 4321, 4321), 0);
  const SaveStatus status = SaveFile(link, kNew);
  EXPECT_EQ(status.error, std::make_error_code(std::errc::permission_denied)) << status.Text();
  EXPECT_EQ(status.step, "follow the link");
  EXPECT_EQ(Text(victim), "old");
  ASSERT_EQ(::chown(shared.c_str(), 4321, 4321), 0);  // the folder's owner's link is followed
  EXPECT_TRUE(SaveFile(link, kNew));
  EXPECT_EQ(Text(victim), "new");
}

TEST(AtomicSave, FailuresSayWhichStepAndWhyAndKeepTheOldFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> arrange;
    std::string_view step;
    std::errc error;
  };
  const Case cases[] = {
      {"no folder", [](const fs::path& file) { fs::remove_all(file.parent_path()); }, "make a temporary",
       std::errc::no_such_file_or_directory},
      {"a read-only file", [](const fs::path& file) { fs::permissions(file, fs::perms(0444)); },
       "replace a read-only file", std::errc::permission_denied},
      {"a link loop",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_symlink(file, file);
       },
       "follow the link", std::errc::too_many_symbolic_link_levels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vorlent::test::TempDir tmp;
    const fs::path file = tmp.path() / "sub" / "f";
    fs::create_directory(file.parent_path());
    std::ofstream(file) << "old";
    c.arrange(file);
    const SaveStatus status = SaveFile(file, kNew);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.step, c.step);
    EXPECT_EQ(status.error, std::make_error_code(c.error)) << status.Text();
    EXPECT_EQ(status.Text(), std::string(c.step) + ": " + std::make_error_code(c.error).message());
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
      EXPECT_EQ(Text(file), "old");
      EXPECT_EQ(EntriesIn(file.parent_path()), 1u);
    }
  }

  // A full disk, as a file size limit makes it also for root.
  const vorlent::test::TempDir tmp;
  const fs::path file = tmp.path() / "f";
  std::ofstream(file) << "old";
  vorlent::test::InFreshProcess([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{2, 2};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const SaveStatus status = SaveFile(file, kNew);
    EXPECT_EQ(status.step, "write");
    EXPECT_EQ(status.error, std::make_error_code(std::errc::file_too_large));
  });
  EXPECT_EQ(Text(file), "old");
  EXPECT_EQ(EntriesIn(tmp.path()), 1u);
}

// PutInPlace returns an error code, so EXPECT_FALSE means it succeeded. After the refusal "from"
// must still be there, since the second call moves it.
TEST(AtomicSave, PutInPlaceKeepsAFileThatAppearedUnlessToldToReplace) {
  const vorlent::test::TempDir tmp;
  const fs::path from = tmp.path() / "from", to = tmp.path() / "to";
  std::ofstream(from) << "ours";
  std::ofstream(to) << "appeared";
  EXPECT_EQ(PutInPlace(from, to, false), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(Text(to), "appeared");
  EXPECT_FALSE(PutInPlace(from, to, true));
  EXPECT_EQ(Text(to), "ours");
  EXPECT_FALSE(fs::exists(from));
}

TEST(AtomicSave, OnlyItsOwnTemporariesCountAsTemporaries) {
  const std::string ours = TemporaryName("/some/dir/tolmo-Prefs").filename().string();
  EXPECT_EQ(TemporaryName("/some/dir/tolmo-Prefs").parent_path(), "/some/dir");
  EXPECT_NE(ours, TemporaryName("/some/dir/tolmo-Prefs").filename().string()) << "a fresh token each time";
  EXPECT_EQ(TemporaryOwner(ours), ::getpid());
  const std::string elsewhere = ".f.vorlent-123@anotherhostname.abcdefabcdef.part";
  for (const std::string& name :
       {std::string("tolmo-Prefs.backup"), std::string("tolmo-Prefs.Ab3xYz"), elsewhere, ours.substr(1),
        ours.substr(0, ours.size() - 1), std::string(".f.vorlent-x@h.t.part")})
    EXPECT_FALSE(TemporaryOwner(name)) << name;
}

TEST(AtomicSave, HostTagsOfDifferentHostsDiffer) {
  // Names that differ only in what the readable start of the tag leaves out.
  const std::string longName(40, 'n');
  const std::pair<std::string, std::string> pairs[] = {
      {"node-1", "node1"}, {"render.example.org", "renderexample.org"}, {longName + "1", longName + "2"}};
  for (const auto& [a, b] : pairs) {
    EXPECT_NE(HostTag(a), HostTag(b)) << a << " and " << b;
    EXPECT_EQ(HostTag(a), HostTag(a));
  }
  EXPECT_TRUE(HostTag("node-1").starts_with("node1-")) << "recognisable by the host's name";
  for (const char c : HostTag(longName)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-');
}

TEST(AtomicSave, TemporariesOfDeadProcessesAreSweptOlderNamesOnceADayOld) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  std::array<char, 256> host{};
  gethostname(host.data(), host.size() - 1);
  std::string oldTag;  // as older versions marked this host
  for (const char* c = host.data(); *c && oldTag.size() < 32; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) oldTag += *c;

  const vorlent::test::TempDir tmp;
  const std::string pid = std::to_string(dead);
  const fs::path ours = tmp.path() / (".f.vorlent-" + pid + "@" + HostTag() + ".abcdefabcdef.part");
  const fs::path oldFresh = tmp.path() / (".g.vorlent-" + pid + "@" + oldTag + ".abcdefabcdef.part");
  const fs::path oldStale = tmp.path() / (".h.vorlent-" + pid + "@" + oldTag + ".abcdefabcdef.part");
  for (const fs::path& p : {ours, oldFresh, oldStale}) std::ofstream(p) << "part";
  fs::last_write_time(oldStale, fs::file_time_type::clock::now() - std::chrono::hours(48));
  RemoveStaleTemporaries(tmp.path());
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_FALSE(fs::exists(oldStale));
  EXPECT_TRUE(fs::exists(oldFresh)) << "another host's live save may carry the same older mark";
}

}  // namespace
}  // namespace plat
