// import: a Standard MIDI File as an editable song source (src/midi).
#include <filesystem>
#include <iostream>
#include <memory>

#include "command_line.h"
#include "midi_import.h"
#include "tool.h"

namespace drift::songtool {

namespace {

// rowsPerBeat is empty when not given, and then the importer picks the grid itself.
struct ImportRequest {
  std::string input;
  std::string output;
  std::optional<unsigned> rowsPerBeat;
};

// Four hex digits at least: offset 26 gives "0x001a". Sixteen bytes hold "0x" and all eight digits
// of any 32-bit offset.
std::string hexOffset(std::uint32_t offset) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(offset));
  return buf;
}

int runImport(const ImportRequest& request) {
  checkOutput(request.output, "song source", {"dsong"}, "import writes a song source");
  const std::string name = files::CommandFiles::inputName(request.input);
  bool longer = false;
  // At most kMaxFileBytes are read; longer is set when the input holds more.
  const auto bytes = io().read(request.input, midi::kMaxFileBytes, longer);
  midi::File file;
  midi::Error error;
  if (longer) {
    // An oversized file is reported at offset 0 through the same closing line as a parse error.
    error = {0, "larger than " + std::to_string(midi::kMaxFileBytes) + " bytes; not imported"};
  } else if (!midi::read(bytes, file, error)) {
    // said below
  } else {
    midi::ImportOptions options;
    options.rowsPerBeat = request.rowsPerBeat;
    // "songs/tune.mid" gives the title "tune"; standard input has no name, so the title is left
    // empty.
    options.title = request.input == files::kStandardStream ? "" : std::filesystem::path(request.input).stem().string();
    std::string why;
    // On failure importFile returns nothing and sets why, for example when the file holds no note.
    const auto imported = midi::importFile(file, options, why);
    if (!imported) {
      fault(name) << why << "; nothing written\n";
      return cli::kBadInput;
    }
    const std::string source = song::writeSource(imported->song);
    // The written source is compiled before it is written, so a source that does not compile is
    // never left behind; that is the importer's fault, so the status is 1, not 2.
    const song::CompileResult compiled = song::compileSource(source);
    if (!compiled.ok()) {
      say() << "the imported song does not compile (" << compiled.errors.front().message
            << "); nothing written: a fault of import\n";
      return cli::kFailure;
    }
    // Only now is anything written, after the source has compiled.
    writeOutput(request.output, asBytes(source));
    const midi::ImportReport& r = imported->report;
    // Everything after this is said on standard error, so the source may go to standard output.
    for (const std::string& part : r.parts) note(name) << part << "\n";
    note(name) << r.kept << " of " << r.notes << " notes kept on " << r.rows << " rows (" << r.rowsPerBeat
               << " a beat, " << r.speed << " ticks a row at " << r.tickRate << " ticks a second), " << r.positions
               << (r.positions == 1 ? " position" : " positions")
               << (r.loopMarkers ? ", looping between the markers loopStart and loopEnd" : ", looping whole") << "\n";
    // Each count line is said only when its count is not zero.
    if (r.droppedPolyphony) note(name) << r.droppedPolyphony << " notes dropped: no channel free (nine voices, six with drums)\n";
    if (r.droppedLength) note(name) << r.droppedLength << " notes dropped past the song's end\n";
    if (r.mergedDrums) note(name) << r.mergedDrums << " drums merged with another on the same row of their channel\n";
    if (r.movedOctave) note(name) << r.movedOctave << " octave moves of notes outside octaves 0 to 7\n";
    if (r.tempoChanges) note(name) << r.tempoChanges << " tempo changes as SetSpeed effects\n";
    // Both bend counts are said when either is not zero, so a zero can appear on this line.
    if (r.bendsAsPortamento || r.bendsDropped) {
      note(name) << r.bendsAsPortamento << " pitch bends as TonePortamento, " << r.bendsDropped
                 << " not imported (not held at a whole semitone)\n";
    }
    if (r.volumesDropped) note(name) << r.volumesDropped << " volumes given up for tempo and loop effects\n";
    return cli::kSuccess;
  }
  // Both the oversize path and a failed midi::read reach here, said as FILE:0xOFFSET.
  std::cerr << files::fault(name, hexOffset(error.offset), error.message) << "; nothing written\n";
  return cli::kBadInput;
}

}  // namespace

void addImportCommand(CLI::App& app, Commands& commands) {
  // The request is shared with the lambda, so the parsed values outlive this function.
  const auto request = std::make_shared<ImportRequest>();
  auto* import = app.add_subcommand("import", "Turn a Standard MIDI File (format 0 or 1) into a song source to edit");
  import->add_option("FILE", request->input, "The MIDI file (.mid; - for standard input)")->required();
  import->add_option("-o,--output", request->output, "The song source to write (.dsong; - for standard output)")
      ->required()
      ->type_name("OUT.dsong");
  import->add_option("--rows-per-beat", request->rowsPerBeat,
                     "Rows a beat (a quarter note), 1 to 16 (default: the coarsest grid 95 % of the notes start on)")
      ->type_name("N")
      ->transform(cli::numberFrom(1, 16, true));
  import->footer(statuses("imported; what was kept, merged and dropped is said on standard error",
                          ", a name not ending in .dsong",
                          "the file cannot be read, is no Standard MIDI File of format 0 or 1 or breaks its rules "
                          "(said as FILE:0xOFFSET: error: RULE) or holds no note; the source cannot be made where it "
                          "is named"));
  commands.push_back({import, [request] { return runImport(*request); }});
}

}  // namespace drift::songtool
