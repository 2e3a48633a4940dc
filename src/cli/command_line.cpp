#include "command_line.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace drift::cli {

namespace {

// Help as a person reads it: an option's value by its own name (FILE, N,
// PERCENT), without CLI11's type tags, ranges or REQUIRED; the options a
// command cannot do without on its usage line.
class Formatter final : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_positional() || option->get_type_size() == 0 || option->get_type_name().empty()) return {};
    return " " + option->get_type_name();
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = "Usage: " + name;
    bool optional = false;
    for (const CLI::Option* option : app->get_options()) {
      if (option->get_positional() || option == app->get_help_ptr()) continue;
      if (option->get_required()) usage += " " + shortest(option) + make_option_opts(option);
      else optional = true;
    }
    if (optional) usage += " [OPTIONS]";
    for (const CLI::Option* option : app->get_options()) {
      if (option->get_positional()) usage += " " + make_option_usage(option);
    }
    if (!app->get_subcommands([](const CLI::App*) { return true; }).empty()) usage += " COMMAND";
    return usage + "\n";
  }

 private:
  static std::string shortest(const CLI::Option* option) {
    const auto& shorts = option->get_snames();
    return shorts.empty() ? "--" + option->get_lnames().front() : "-" + shorts.front();
  }
};

// The subcommand the error came from, or the program itself.
const CLI::App* commandOf(const CLI::App& app) {
  const CLI::App* at = &app;
  for (;;) {
    const auto parsed = at->get_subcommands();
    if (parsed.empty()) return at;
    at = parsed.back();
  }
}

// "-o/--output", "--frames", "SRC".
std::string optionNames(const CLI::Option* option) {
  if (option->get_positional()) return option->get_name();
  std::string names;
  for (const auto& s : option->get_snames()) names += (names.empty() ? "-" : "/-") + s;
  for (const auto& l : option->get_lnames()) names += (names.empty() ? "--" : "/--") + l;
  return names;
}

std::string joinedNames(const CLI::App& app) {
  const auto subs = app.get_subcommands([](const CLI::App*) { return true; });
  std::string list;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    list += i == 0 ? "" : i + 1 == subs.size() ? " or " : ", ";
    list += subs[i]->get_name();
  }
  return list;
}

// The words CLI11 found left over: "The following argument(s) was/were not
// expected: A B".
std::string firstExtra(const CLI::Error& e) {
  const std::string what = e.what();
  const auto colon = what.find(": ");
  if (colon == std::string::npos) return what;
  const std::string rest = what.substr(colon + 2);
  return rest.substr(0, rest.find(' '));
}

std::string unexpected(const std::string& word) {
  const std::string shown = word.size() > 40 ? word.substr(0, 40) + "..." : word;
  if (word.size() > 1 && word[0] == '-') return "unknown option '" + shown + "'";
  return "unexpected argument '" + shown + "'";
}

}  // namespace

void setUp(CLI::App& app, const std::string& program) {
  app.formatter(std::make_shared<Formatter>());
  app.failure_message(
      [program](const CLI::App* at, const CLI::Error& e) { return usageMessage(program, *at, e) + "\n"; });
}

std::string usageMessage(const std::string& program, const CLI::App& app, const CLI::Error& e) {
  const CLI::App* command = commandOf(app);
  const std::string commandName = command == &app ? std::string() : command->get_name();
  // The command shows in the line that points to its help: a message reads
  // as the program's own ones do ("drift-song: --loops ...").
  const std::string where = program + ": ";
  const std::string help =
      "\nRun '" + program + (commandName.empty() ? "" : " " + commandName) + " --help' for help.";
  const std::string kind = e.get_name();
  const std::string what = e.what();

  // A word nobody asked for comes first: CLI11 may stop at what is missing
  // before it looks at what is left over ("render --bogus" lacks -o too).
  if (const auto left = app.remaining(true); !left.empty() && kind != "ExtrasError") {
    return where + unexpected(left.front()) + help;
  }
  if (kind == "ExtrasError") return where + unexpected(firstExtra(e)) + help;
  if (kind == "RequiredError") {
    if (command->get_require_subcommand_min() > 0 && command->get_subcommands().empty()) {
      return where + "a command is required: " + joinedNames(*command) + help;
    }
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_required() && option->count() == 0) {
        return where + optionNames(option) + " is required" + help;
      }
    }
  }
  if (kind == "ArgumentMismatch") {
    const std::string name = what.substr(0, what.find(':'));
    if (const CLI::Option* option = command->get_option_no_throw(name)) {
      const std::string value = option->get_type_name();
      if (what.find(" missing") != std::string::npos) {
        return where + optionNames(option) + " needs a value" + (value.empty() ? "" : " (" + value + ")") + help;
      }
      if (what.find("At Most") != std::string::npos) return where + optionNames(option) + " may be given once" + help;
    }
  }
  // A check's own words (numberFrom: "--volume: must be ..."), or CLI11's.
  std::string text = what;
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] + 32);
  }
  return where + text + help;
}

std::string plainNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

CLI::Validator numberFrom(double low, double high, bool whole) {
  const std::string rule =
      std::string("must be ") + (whole ? "a whole number" : "a number") + " from " + plainNumber(low) + " to " +
      plainNumber(high);
  // No description: help names the value itself (type_name), not the rule.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        double value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (error != std::errc() || stop != end || !std::isfinite(value) || value < low || value > high ||
            (whole && value != std::floor(value))) {
          return rule;
        }
        char plain[32];
        if (whole) std::snprintf(plain, sizeof plain, "%lld", static_cast<long long>(value));
        else std::snprintf(plain, sizeof plain, "%.17g", value);
        text = plain;
        return {};
      },
      "");
}

std::string binaryOnTerminal(const std::string& what) {
  if (!::isatty(STDOUT_FILENO)) return {};
  return "standard output is a terminal, which would show the " + what +
         " file's bytes, not keep them; send it to a file (> FILE) or a pipe (| ...)";
}

}  // namespace drift::cli
