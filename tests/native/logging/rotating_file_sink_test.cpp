/*
 * Tests RotatingFileSink in a temporary directory. Writing past the byte limit renames kesh.log
 * with a local time stamp and starts an empty file. Names taken within one second get a counter.
 * Rotated files beyond the kept count are deleted oldest first, and an existing kesh.log is
 * appended to with its size counted. rotated_names lists everything except kesh.log, so each test
 * sees what rotation left behind.
 */
#include "logging/rotating_file_sink.hpp"

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <gtest/gtest.h>
#include <spdlog/common.h>
#include <spdlog/details/os.h>

#include "../config/temp_dir.hpp"
#include "read_file.hpp"

namespace velm::log {
namespace {

namespace fs = std::filesystem;
using config::testing::TempDir;
using testing::read_file;

// Uses the same stamp shape the sink puts in rotated names. The fields are fixed-width with the
// largest unit first, so two stamps compare as strings in time order.
std::string local_stamp() { return fmt::format("{:%Y-%m-%dH%H-%M-%S}", spdlog::details::os::localtime()); }

class RotatingFileSinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<RotatingFileSink> make_sink(std::uint64_t max_bytes, std::size_t max_rotated) {
    auto sink = std::make_shared<RotatingFileSink>(dir_.path(), "kesh", "log", max_bytes, max_rotated);
    // %v writes only the message, so each record is its text plus a line feed, and sizes can be
    // counted by hand.
    sink->set_pattern("%v");
    return sink;
  }

  static void write(RotatingFileSink& sink, const std::string& text) {
    sink.log(spdlog::details::log_msg("react", spdlog::level::info, text));
  }

  // Every file name in the directory except kesh.log, sorted.
  std::vector<std::string> rotated_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "kesh.log") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path current() const { return dir_.path() / "kesh.log"; }

  TempDir dir_;
};

TEST_F(RotatingFileSinkTest, RenamesWithStampPastTheLimitAndStartsAfresh) {
  auto sink = make_sink(50, 10);
  const std::string before = local_stamp();
  // 30 bytes plus a line feed stays under the 50-byte limit. The second record brings the total to
  // 62, so rotation happens after it is written, and the rotated file holds both records.
  write(*sink, std::string(30, 'a'));
  EXPECT_TRUE(rotated_names().empty());
  write(*sink, std::string(30, 'b'));
  const std::string after = local_stamp();

  const auto rotated = rotated_names();
  ASSERT_EQ(rotated.size(), 1u);
  std::smatch stamp;
  ASSERT_TRUE(std::regex_match(rotated[0], stamp, std::regex(R"(kesh_(\d{4}-\d\d-\d\dH\d\d-\d\d-\d\d)\.log)")));
  // The stamp must lie between the times read before and after writing, compared as strings.
  EXPECT_LE(before, stamp[1].str());
  EXPECT_GE(after, stamp[1].str());
  EXPECT_EQ(read_file(dir_.path() / rotated[0]), std::string(30, 'a') + "\n" + std::string(30, 'b') + "\n");
  EXPECT_EQ(read_file(current()), "");

  write(*sink, "c");
  // kesh.log is read after flush, so that output the sink still buffers reaches the file.
  sink->flush();
  EXPECT_EQ(read_file(current()), "c\n");
}

TEST_F(RotatingFileSinkTest, RotationsInOneSecondOverwriteNothing) {
  // With a one-byte limit, every record triggers a rotation. Five rotations can fall within one
  // second, so only the counter suffix keeps their names apart and stops one file overwriting
  // another.
  auto sink = make_sink(1, 10);
  const std::vector<std::string> records = {"r0", "r1", "r2", "r3", "r4"};
  for (const auto& r : records) write(*sink, r);

  const auto rotated = rotated_names();
  ASSERT_EQ(rotated.size(), records.size());
  std::multiset<std::string> contents;
  for (const auto& name : rotated) {
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(kesh_\d{4}-\d\d-\d\dH\d\d-\d\d-\d\d(_\d+)?\.log)"))) << name;
    contents.insert(read_file(dir_.path() / name));
  }
  EXPECT_EQ(contents, (std::multiset<std::string>{"r0\n", "r1\n", "r2\n", "r3\n", "r4\n"}));
}

TEST_F(RotatingFileSinkTest, DeletesTheOldestBeyondTheKeptCount) {
  // Counters order numerically: _2 is older than _10.
  for (const char* name : {"kesh_2001-01-01H00-00-00.log", "kesh_2001-01-01H00-00-01.log",
                           "kesh_2001-01-01H00-00-01_2.log", "kesh_2001-01-01H00-00-01_10.log",
                           "kesh_notes.log", "kesh.txt", "other_2001-01-01H00-00-00.log"}) {
    dir_.write(name, "old\n");
  }
  // With two kept, what remains is the new rotated file and the newest preset one, the _10 name;
  // the three older stamped files go. kesh_notes.log, kesh.txt and the other_ name don't match the
  // stamped pattern, so they stay.
  auto sink = make_sink(1, 2);
  write(*sink, "new");

  auto rotated = rotated_names();
  const auto fresh = std::find_if(rotated.begin(), rotated.end(), [](const std::string& name) {
    // The fresh file is the only kesh_ name that is neither a preset stamped file nor
    // kesh_notes.log.
    return name.starts_with("kesh_") && !name.starts_with("kesh_2001") && name != "kesh_notes.log";
  });
  ASSERT_NE(fresh, rotated.end());
  EXPECT_EQ(read_file(dir_.path() / *fresh), "new\n");
  rotated.erase(fresh);
  EXPECT_EQ(rotated, (std::vector<std::string>{"kesh.txt", "kesh_2001-01-01H00-00-01_10.log", "kesh_notes.log",
                                               "other_2001-01-01H00-00-00.log"}));
}

TEST_F(RotatingFileSinkTest, AppendsToAnEarlierFileAndCountsItsSize) {
  // 41 bytes already there plus 21 new bytes make 62, which is past 50. So a single rotation
  // proves the existing size was counted.
  dir_.write("kesh.log", std::string(40, 'x') + "\n");
  auto sink = make_sink(50, 10);
  write(*sink, std::string(20, 'y'));

  const auto rotated = rotated_names();
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_EQ(read_file(dir_.path() / rotated[0]), std::string(40, 'x') + "\n" + std::string(20, 'y') + "\n");
}

TEST_F(RotatingFileSinkTest, RefusesADirectoryThatCannotHoldTheFile) {
  const auto blocker = dir_.write("blocker", "");
  // A regular file where the directory should be makes construction throw spdlog_ex.
  EXPECT_THROW(RotatingFileSink(blocker, "kesh", "log"), spdlog::spdlog_ex);
}

}  // namespace
}  // namespace velm::log
