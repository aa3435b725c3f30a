/*
 * Tests the three parts of skill loading: parsing one skill file, scanning a skills directory, and
 * mapping folder names to a key. The first test passes text straight to parse_skill_file with the
 * fixed path "p" and folder "d". Each later test builds its own directory tree under the system
 * temp directory through the SkillDir fixture, then calls load_skills_dir or skill_folder_key on
 * that tree. The directory tests use getpid, mkfifo, /dev/zero and symbolic links, so they need a
 * POSIX system.
 */
#include "agent/skills/skill_loader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/file_text.hpp"

namespace velm::agent::skills {
namespace {

namespace fs = std::filesystem;

// Each expected value holds "p" as the metadata path and "d" as the skill folder. The body is
// trimmed of surrounding blank space, so "\n  Add the numbers.\n" becomes "Add the numbers.". The
// category is read without regard to case, so "UTIL" gives Utility. An unknown or missing category
// gives Other.
TEST(SkillFile, FrontMatterBetweenMarkerLines) {
  const struct {
    const char* name;
    const char* text;
    std::optional<SkillContent> expected;  // nullopt: passed over
  } kCases[] = {
      {"full", "---\nname: sum\ndescription: adds\ncategory: Testing\n---\n\n  Add the numbers.\n",
       SkillContent{{"sum", "adds", "p", SkillCategory::Testing}, "Add the numbers.", "d"}},
      {"blank lines and CRLF around", "\n\n---\r\nname: sum\r\n---  \r\nbody\r\n",
       SkillContent{{"sum", "", "p", SkillCategory::Other}, "body", "d"}},
      {"no text after the front matter", "---\nname: sum\ncategory: UTIL\n---",
       SkillContent{{"sum", "", "p", SkillCategory::Utility}, "", "d"}},
      {"a marker inside a value is text", "---\nname: sum\ndescription: a---b\n---\nbody",
       SkillContent{{"sum", "a---b", "p", SkillCategory::Other}, "body", "d"}},
      {"a marker line inside the body stays in the body", "---\nname: sum\n---\none\n---\ntwo",
       SkillContent{{"sum", "", "p", SkillCategory::Other}, "one\n---\ntwo", "d"}},
      {"empty name is read (and refused on registration)", "---\nname: ''\n---\nx",
       SkillContent{{"", "", "p", SkillCategory::Other}, "x", "d"}},
      {"other keys ignored, non-text values defaulted", "---\nname: sum\ndescription: 3\ncategory: [a]\nx: 1\n---\nb",
       SkillContent{{"sum", "", "p", SkillCategory::Other}, "b", "d"}},
      {"front matter further down", "# Title\n---\nname: sum\n---\nbody", std::nullopt},
      {"marker glued to text", "---name: sum\n---\nbody", std::nullopt},
      {"closing marker not on its own line", "---\nname: sum ---\nbody", std::nullopt},
      {"no closing marker", "---\nname: sum\n", std::nullopt},
      {"no name", "---\ndescription: d\n---\nbody", std::nullopt},
      {"numeric name", "---\nname: 12\n---\nbody", std::nullopt},
      {"empty front matter", "---\n---\nbody", std::nullopt},
      {"front matter not a mapping", "---\n- name\n---\nbody", std::nullopt},
      {"bad YAML", "---\nname: [unclosed\n---\nbody", std::nullopt},
      {"two YAML documents", "---\nname: a\n...\nname: b\n---\nbody", std::nullopt},
      {"front matter that yaml-cpp reads without end", "---\n, name: x\n---\nbody", std::nullopt},
  };
  for (const auto& c : kCases) {
    // The trace labels any failing expectation with the case name, since all cases share one loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_skill_file(c.text, "p", "d"), c.expected);
  }
}

class SkillDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name joins the process id and the current test name, so parallel test processes and
    // separate tests in one run never share a tree. The remove_all then clears anything left
    // behind by an earlier run that had the same pid.
    root_ = fs::temp_directory_path() / ("velm-skills-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& relative, std::string_view text) {
    fs::create_directories((root_ / relative).parent_path());
    // Binary mode writes "\r\n" and bytes such as 0xe9 exactly as given.
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }

  fs::path root_;
};

// Only a-skill and b-skill load, and they come back sorted by folder name even though they were
// written in the other order. The following are all skipped without failing the load: the
// top-level file, the README, the lowercase skill.md, the latin1 name, the file with no front
// matter, and the directory named SKILL.md.
TEST_F(SkillDir, ReadsEachSubdirectoryInNameOrderAndPassesOverTheRest) {
  write("b-skill/SKILL.md", "---\nname: beta\ncategory: data\n---\nB");
  write("a-skill/SKILL.md", "---\nname: alpha\n---\nA");
  write("plain.md", "---\nname: plain\n---\n");
  write("no-file/README.md", "---\nname: readme\n---\n");
  write("lower/skill.md", "---\nname: lower\n---\n");
  write("latin1/SKILL.md", "---\nname: caf\xe9\n---\n");
  write("bad/SKILL.md", "no front matter");
  fs::create_directories(root_ / "dir-as-file" / "SKILL.md");

  auto skills = load_skills_dir(root_.string());
  ASSERT_TRUE(skills.has_value()) << skills.error().display();
  ASSERT_EQ(skills->size(), 2u);
  // The metadata path is the full path of SKILL.md, while the skill folder is its parent
  // directory.
  EXPECT_EQ((*skills)[0], (SkillContent{{"alpha", "", (root_ / "a-skill" / "SKILL.md").string(), SkillCategory::Other},
                                       "A",
                                       (root_ / "a-skill").string()}));
  EXPECT_EQ((*skills)[1].metadata.name, "beta");
  EXPECT_EQ((*skills)[1].metadata.category, SkillCategory::Data);
}

// A missing directory counts as holding no skills. A regular file in its place is an error that
// carries the system's "Not a directory" text.
TEST_F(SkillDir, AMissingDirectoryHoldsNoSkillsAndAFileIsAnError) {
  auto missing = load_skills_dir((root_ / "nowhere").string());
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());

  write("file", "x");
  auto file = load_skills_dir((root_ / "file").string());
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().display(), "IO error: Not a directory");
}

// The link and its target load as two separate skills. The entry "link" sorts before "real", and
// its skill folder keeps the link path instead of the resolved target.
TEST_F(SkillDir, SymbolicLinksToSkillDirectoriesAreFollowed) {
  write("real/SKILL.md", "---\nname: real\n---\nR");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  auto skills = load_skills_dir(root_.string());
  ASSERT_TRUE(skills.has_value());
  ASSERT_EQ(skills->size(), 2u);
  EXPECT_EQ((*skills)[0].skill_dir, (root_ / "link").string());
  EXPECT_EQ((*skills)[1].skill_dir, (root_ / "real").string());
}

TEST_F(SkillDir, OnlyRegularSkillFilesAreReadAndOnlyWithinTheBound) {
  write("good/SKILL.md", "---\nname: good\n---\nG");
  fs::create_directories(root_ / "zero");
  // Neither of these entries is read. /dev/zero, reached through a symlink, never ends. The FIFO
  // would block a read because nothing writes to it. Both are passed over, so the load finishes
  // with only "good".
  fs::create_symlink("/dev/zero", root_ / "zero" / "SKILL.md");
  fs::create_directories(root_ / "fifo");
  ASSERT_EQ(::mkfifo((root_ / "fifo" / "SKILL.md").c_str(), 0600), 0);
  auto skills = load_skills_dir(root_.string());
  ASSERT_TRUE(skills.has_value()) << skills.error().display();
  ASSERT_EQ(skills->size(), 1u);
  EXPECT_EQ((*skills)[0].metadata.name, "good");

  const fs::path big = root_ / "big" / "SKILL.md";
  write("big/SKILL.md", "---\nname: big\n---\n");
  // Padding the file to kMaxFileBytes + 1 bytes fails the whole load, unlike the skipped entries
  // above. The message names the file and the bound of 16777216 bytes.
  fs::resize_file(big, kMaxFileBytes + 1);
  auto refused = load_skills_dir(root_.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "IO error: " + big.string() + ": the file passed 16777216 bytes");
}

TEST_F(SkillDir, AFolderThatCannotBeReadIsAnError) {
  // This link points at itself. Loading it directly gives the ELOOP text with no path. Loading its
  // parent also fails, and that message is prefixed with the looping entry's path.
  fs::create_symlink(root_ / "loop", root_ / "loop");
  auto loop = load_skills_dir((root_ / "loop").string());
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().display(), "IO error: Too many levels of symbolic links");

  auto inside = load_skills_dir(root_.string());
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error().display(), "IO error: " + (root_ / "loop").string() + ": Too many levels of symbolic links");
}

// A trailing separator, "." or ".." segments, a directory symlink and a path relative to the
// working directory all give the key of root_/skills. A different folder gets a different key, and
// a folder that does not exist still gets a key that ignores a trailing separator.
TEST_F(SkillDir, EveryNameOfOneFolderHasOneKey) {
  write("skills/a/SKILL.md", "---\nname: a\n---\nA");
  fs::create_directories(root_ / "other");
  fs::create_directory_symlink(root_ / "skills", root_ / "link");
  const std::string key = skill_folder_key((root_ / "skills").string());
  const fs::path relative = fs::relative(root_ / "skills", fs::current_path());
  for (const fs::path& name : {root_ / "skills" / "", root_ / "." / "skills", root_ / "other" / ".." / "skills",
                               root_ / "link", relative}) {
    SCOPED_TRACE(name.string());
    EXPECT_EQ(skill_folder_key(name.string()), key);
  }
  EXPECT_NE(skill_folder_key((root_ / "other").string()), key);
  EXPECT_EQ(skill_folder_key((root_ / "gone" / "").string()), skill_folder_key((root_ / "gone").string()));
}

}  // namespace
}  // namespace velm::agent::skills
