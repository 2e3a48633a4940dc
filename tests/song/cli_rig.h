// What the command-line tests of the song tools (and of drift) share: a
// scratch folder per test, a tool run in it with its output and status
// caught, on a terminal too; sound files are read back with libsndfile
// (sound_rig.h).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace drift::testing {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out, err;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void spit(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// Whether a line of `text` begins with `start`: a fault about a file is said
// at the start of its line, as a compiler says it.
inline bool startsALine(const std::string& text, const std::string& start) {
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, start.size(), start) == 0) return true;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return false;
}

// A word for sh: in single quotes, each ' written as '\''.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q.append("'\\''");
    } else {
      q.push_back(c);
    }
  }
  q.push_back('\'');
  return q;
}

// Runs `command` through sh with its standard output on a terminal of its
// own (a pseudo-terminal) and its standard error in `errFile`: the status,
// what reached the terminal, and the standard error.
inline Outcome runOnTerminal(const std::string& command, const fs::path& errFile) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return {-1, "", "no pseudo-terminal"};
  const std::string name = ::ptsname(terminal);
  // Read as the command writes, so that it never waits on a full terminal;
  // the far end held open here until the command is done keeps the reads
  // from ending before it starts.
  const int held = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  std::string shown;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) {
      shown.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const int raw = std::system((command + " >" + quote(name) + " 2>" + quote(errFile.string())).c_str());
  ::close(held);
  reader.join();
  ::close(terminal);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, shown, slurp(errFile)};
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/drift_cli_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }
  std::string at(const std::string& name) const { return path(name).string(); }

  // Runs `program` through sh. `input`, when given, is the file on its
  // standard input (else it inherits the test's); `env` goes in front of the
  // command (VAR=value ...).
  Outcome run(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
              const std::string& env = "") {
    std::string cmd = env;
    cmd.append(" ").append(quote(program));
    for (const auto& a : args) cmd.append(" ").append(quote(a));
    if (!input.empty()) cmd.append(" <").append(quote(input));
    cmd.append(" >").append(quote(at("stdout"))).append(" 2>").append(quote(at("stderr")));
    const int raw = std::system(cmd.c_str());
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(path("stdout")), slurp(path("stderr"))};
    fs::remove(path("stdout"));
    fs::remove(path("stderr"));
    return r;
  }

  fs::path dir_;
};

}  // namespace drift::testing
