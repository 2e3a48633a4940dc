// What drift, drift-song and drift-pack share of their command lines (CLI11): every
// message starts with the program's name and says the rule broken in words,
// numbers are read and written as a person writes them, and help shows the
// program's name and words in place of CLI11's type tags.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace drift::cli {

// Sets up `app` for `program` ("drift", "drift-song"): its help (the
// program's name on the usage line; each option's value by the name it was
// given with type_name(), never CLI11's TEXT, INT or ranges; required options
// on the usage line) and its usage errors (usageMessage). Called before the
// options and subcommands are added, which take the help's layout from it.
void setUp(CLI::App& app, const std::string& program);

// CLI11's parse error `e` in the program's words, with a line that points to
// --help: "drift-song: -o/--output is required", then "Run 'drift-song
// render --help' for help.".
std::string usageMessage(const std::string& program, const CLI::App& app, const CLI::Error& e);

// A number flag's check, added with transform(): a decimal number (not nan,
// inf or a hex float) from `low` to `high`, a whole one when `whole`; else
// "must be a whole number from 0 to 200" (CLI11 puts the flag's name in
// front). The number is handed on plainly written (a whole one in digits),
// so that CLI11's own conversion takes every spelling read here ("8e3",
// "08000") as the number it is.
CLI::Validator numberFrom(double low, double high, bool whole = false);

// A number as a person writes it: 0.001, 3600, 192000 (no trailing zeros).
std::string plainNumber(double value);

// Why binary output cannot go to standard output now, or an empty string
// when it can: a terminal shows bytes, it does not keep them (gzip and flac
// refuse it alike). `what` names the output ("WAV"); the reason tells how
// to send it to a file or a pipe instead.
std::string binaryOnTerminal(const std::string& what);

}  // namespace drift::cli
