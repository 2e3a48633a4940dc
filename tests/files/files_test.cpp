// The output files of the host program and the tools: until commit() nothing
// at the path changes, whatever stands there; after it, the new bytes are
// found under every name of the file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "files.h"

namespace drift::files {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/files_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "plain") << "old";
    std::ofstream(dir_ / "linked") << "old";
    fs::create_hard_link(dir_ / "linked", dir_ / "other-name");
    std::ofstream(dir_ / "target") << "old";
    fs::create_symlink("target", dir_ / "symlink");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

// An output's name says its format by the last name's extension, in any
// case; a folder's dots, a hidden file's leading dot and a device's name say
// nothing.
TEST(OutputName, TheExtensionOfTheLastNameSaysTheFormat) {
  const struct {
    const char* path;
    const char* extension;
    bool wav;  // taken for {"wav", "flac"}
  } cases[] = {
      {"out.wav", "wav", true},       {"dir/Out.FLAC", "flac", true}, {"a.b/out", "", false},
      {"a.wav/out.mp3", "mp3", false}, {".wav", "", false},            {"out.", "", false},
      {"out.wav.gz", "gz", false},    {"/dev/null", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(extensionOf(c.path), c.extension);
    const std::string why = wrongExtension(c.path, {"wav", "flac"});
    EXPECT_EQ(why.empty(), c.wav) << why;
    if (!c.wav) {
      EXPECT_EQ(why, "the file name must end in .wav or .flac (in any case)");
    }
  }
  EXPECT_EQ(wrongExtension("a.jpg", {"png"}), "the file name must end in .png (in any case)");
  EXPECT_EQ(wrongExtension("a", {"a", "b", "c"}), "the file name must end in .a, .b or .c (in any case)");
}

TEST_F(OutputFileTest, NothingChangesUntilCommitThenEveryNameShowsTheNewBytes) {
  const std::size_t before = entries();
  for (const char* name : {"plain", "linked", "symlink", "new"}) {
    SCOPED_TRACE(name);
    {
      OutputFile file((dir_ / name).string());
      file.write("new bytes, written in two parts; ");
      EXPECT_EQ(slurp(dir_ / name), fs::exists(dir_ / name) ? "old" : "");
      // Destroyed without commit(): as if the run had failed.
    }
    EXPECT_EQ(entries(), before);
    OutputFile file((dir_ / name).string());
    file.write("new ");
    file.write("bytes");
    file.commit();
    EXPECT_EQ(slurp(dir_ / name), "new bytes");
  }
  EXPECT_EQ(slurp(dir_ / "other-name"), "new bytes");
  EXPECT_TRUE(fs::equivalent(dir_ / "linked", dir_ / "other-name"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "symlink"));
  EXPECT_EQ(slurp(dir_ / "target"), "new bytes");
  EXPECT_EQ(entries(), before + 1);  // "new"
}

TEST_F(OutputFileTest, CheckWritableFollowsThePath) {
  EXPECT_EQ(checkWritable((dir_ / "symlink").string()), "");
  EXPECT_EQ(checkWritable((dir_ / "new").string()), "");
  EXPECT_EQ(checkWritable(dir_.string()), "names a folder");
  EXPECT_EQ(checkWritable((dir_ / "plain/").string()), "names a folder");
  EXPECT_NE(checkWritable((dir_ / "no/such").string()), "");
  fs::create_symlink("no/such/file", dir_ / "lost");
  EXPECT_NE(checkWritable((dir_ / "lost").string()), "");  // its target's folder is missing
  EXPECT_EQ(checkWritable("/dev/null"), "");                 // written straight through
}

// Permissions: a new file's come from the umask, a rewritten file keeps its
// own (bits a umask would clear included).
TEST_F(OutputFileTest, NewFilesFollowTheUmaskAndRewrittenFilesKeepTheirMode) {
  struct Case {
    const char* name;
    bool exists;
    mode_t mode;      // of the file before, when it exists
    mode_t expected;  // after, under umask 027
  };
  const Case cases[] = {{"new", false, 0, 0640}, {"plain", true, 0754, 0754}};
  const mode_t saved = ::umask(027);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exists) fs::permissions(dir_ / c.name, static_cast<fs::perms>(c.mode));
    writeFileAtomically((dir_ / c.name).string(), std::string_view("bytes"));
    struct stat info;
    ASSERT_EQ(::stat((dir_ / c.name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected) << std::oct << (info.st_mode & 07777);
  }
  ::umask(saved);
}

// What an encoder completing a header does: write on, seek back, read,
// write over, seek to the end. A regular file does it in its temporary file
// and a device that seeks on itself; a pipe, which cannot go back, gets
// nothing until commit() and then the whole. Opened by /dev/fd/N, as
// /dev/stdout names a pipe.
TEST_F(OutputFileTest, AnOutputForSeekingGoesBackInItsFileOrHoldsAPipesBytes) {
  auto edit = [](OutputFile& file) {
    file.write("header: ?; data");
    EXPECT_EQ(file.length(), 15u);
    file.seek(8);
    char got[4] = {};
    EXPECT_EQ(file.read(got, 3), 3u);
    EXPECT_EQ(std::string(got, 3), "?; ");
    EXPECT_EQ(file.tell(), 11u);
    file.seek(8);
    file.write("9");
    file.seek(file.length());
    file.write(" more");
    EXPECT_EQ(file.length(), 20u);
  };
  {
    OutputFile file((dir_ / "plain").string(), OutputFile::Access::Seek);
    ASSERT_TRUE(file.seekable());
    edit(file);
    EXPECT_EQ(slurp(dir_ / "plain"), "old");
    file.commit();
    EXPECT_EQ(slurp(dir_ / "plain"), "header: 9; data more");
  }

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  {
    OutputFile file("/dev/fd/" + std::to_string(ends[1]), OutputFile::Access::Seek);
    EXPECT_FALSE(file.seekable());
    edit(file);
    char got[64];
    EXPECT_EQ(::read(ends[0], got, sizeof got), -1) << "bytes went out before commit()";
    file.commit();
    const ssize_t n = ::read(ends[0], got, sizeof got);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0u), "header: 9; data more");
  }
  {
    // Written in order: going back is refused.
    OutputFile file("/dev/fd/" + std::to_string(ends[1]));
    file.write("log");
    EXPECT_THROW(file.seek(0), FileError);
    file.commit();
    char got[8];
    EXPECT_EQ(::read(ends[0], got, sizeof got), 3);
  }
  ::close(ends[0]);
  ::close(ends[1]);

  // /dev/null seeks: nothing is held, and nothing comes back.
  OutputFile null("/dev/null", OutputFile::Access::Seek);
  EXPECT_TRUE(null.seekable());
  null.write("header");
  null.seek(0);
  char got[4];
  EXPECT_EQ(null.read(got, sizeof got), 0u);
  null.write("HEAD");
  EXPECT_EQ(null.length(), 6u);
  null.commit();
}

// A file with several hard links on a full disk: the rewrite is refused
// before a byte of it changes. Made on a tmpfs of 1 MiB (root only; skipped
// where mounting is not allowed).
TEST_F(OutputFileTest, AFullDiskLeavesAHardLinkedFileAsItWas) {
  const fs::path disk = dir_ / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{disk};
  {  // the files closed before the disk goes
    const std::string old(16 << 10, 'o');
    std::ofstream(disk / "song.wav", std::ios::binary) << old;
    fs::create_hard_link(disk / "song.wav", disk / "other-name.wav");
    // 560 KiB taken: the 320 KiB temporary file fits, the room to rewrite the
    // file in place beside it does not.
    std::ofstream(disk / "filler", std::ios::binary) << std::string(560 << 10, 'f');
    const std::string bytes(320 << 10, 'n');
    try {
      OutputFile file((disk / "song.wav").string());
      file.write(bytes.data(), bytes.size());
      file.commit();
      ADD_FAILURE() << "the rewrite did not run out of room";
    } catch (const FileError& e) {
      EXPECT_EQ(e.reason(), "cannot write: No space left on device");
    }
    EXPECT_EQ(slurp(disk / "song.wav"), old);
    EXPECT_TRUE(fs::equivalent(disk / "song.wav", disk / "other-name.wav"));
    // With room, the same rewrite goes through to both names.
    fs::remove(disk / "filler");
    OutputFile file((disk / "song.wav").string());
    file.write(bytes.data(), bytes.size());
    file.commit();
    EXPECT_EQ(slurp(disk / "other-name.wav"), bytes);
  }
}

// A filesystem that cannot take room ahead (ramfs): a file with several hard
// links is refused before any work, untouched; a file with one name is
// written as anywhere.
TEST_F(OutputFileTest, AHardLinkedFileIsRefusedWhereRoomCannotBeTaken) {
  const fs::path disk = dir_ / "ram";
  fs::create_directory(disk);
  if (::mount("ramfs", disk.c_str(), "ramfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
  }
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{disk};
  std::ofstream(disk / "song.wav") << "old";
  fs::create_hard_link(disk / "song.wav", disk / "other-name.wav");
  try {
    OutputFile file((disk / "song.wav").string());
    ADD_FAILURE() << "a hard-linked file on ramfs was taken";
  } catch (const FileError& e) {
    EXPECT_NE(e.reason().find("it has 2 hard links, and its filesystem cannot reserve the room"), std::string::npos)
        << e.reason();
  }
  EXPECT_EQ(slurp(disk / "other-name.wav"), "old");
  writeFileAtomically((disk / "single.wav").string(), std::string_view("new"));
  EXPECT_EQ(slurp(disk / "single.wav"), "new");
}

}  // namespace
}  // namespace drift::files
