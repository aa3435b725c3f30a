/*
 * Tests read_regular_file, which returns a file's text or an error carrying a kind and a message.
 * Each test gets a fresh temporary folder. Only regular files are read, and symbolic links are
 * followed to their target. A file larger than the given bound is refused. Device files, FIFOs,
 * folders, missing paths and link loops give errors, the last three with the system's own message
 * texts. A second test checks the default bound kMaxFileBytes using a sparse file.
 */
#include "common/file_text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace velm {
namespace {

namespace fs = std::filesystem;

class FileText : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "file_text_XXXXXX").string();
    // mkdtemp replaces the six X's in place and creates the folder, so the pattern string becomes
    // the unique path; a null result fails setup.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // remove_all deletes every file, FIFO and link the cases made, without following the links.
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(FileText, ReadsOnlyRegularFilesWithinTheBound) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    // On failure, expected holds the error message prefixed with "error: ", matching the string
    // built in the loop.
    std::string expected;  // the text, or "error: " and the error's text
  } kCases[] = {
      {"a regular file", [](const fs::path& p) { std::ofstream(p) << "0123456789"; }, "0123456789"},
      {"a link to a regular file",
       [](const fs::path& p) {
         std::ofstream(p.string() + ".real") << "linked";
         fs::create_symlink(p.string() + ".real", p);
       },
       "linked"},
      {"a file at the bound", [](const fs::path& p) { std::ofstream(p) << std::string(16, 'x'); }, std::string(16, 'x')},
      {"a file past the bound", [](const fs::path& p) { std::ofstream(p) << std::string(17, 'x'); },
       "error: the file passed 16 bytes"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "error: not a regular file"},
      {"a FIFO without a writer", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "error: not a regular file"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "error: Is a directory"},
      {"nothing", [](const fs::path&) {}, "error: No such file or directory"},
      {"a link loop", [](const fs::path& p) { fs::create_symlink(p, p); }, "error: Too many levels of symbolic links"},
  };
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own numbered path, so files and links from earlier cases never collide.
    const fs::path path = root_ / std::to_string(index++);
    c.make(path);
    auto text = read_regular_file(path.string(), 16);
    // Success and failure fold into one string so that each row can state either outcome.
    EXPECT_EQ(text ? *text : "error: " + text.error().message, c.expected);
  }
}

TEST_F(FileText, TheSharedBoundHoldsForASparseFile) {
  const fs::path path = root_ / "big";
  std::ofstream(path).close();
  // resize_file makes the file one byte past kMaxFileBytes without writing any data; the error
  // message shows that bound as 16777216.
  fs::resize_file(path, kMaxFileBytes + 1);
  auto text = read_regular_file(path.string());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, FileReadError::Kind::TooLarge);
  EXPECT_EQ(text.error().message, "the file passed 16777216 bytes");
}

}  // namespace
}  // namespace velm
