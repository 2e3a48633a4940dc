// A Standard MIDI File as an editable song source: the notes on the grid of
// rows, the busiest parts on the song's nine channels, General MIDI
// programs as the nearest instruments of the bank (instrument_bank.h).
//
//   tempo                the first as speed and tick rate (two SetSpeed
//                        effects on row 0), later ones as SetSpeed effects
//                        at their rows
//   time signature       the bars the song's length is rounded up to
//   rows per beat        given, or the coarsest of 1, 2, 3, 4, 6, 8, 12, 16
//                        on which 95 % of the notes start (a beat: a quarter note)
//   voices               nine; with drums (MIDI channel 10) six, and the drums on
//                        channels 6 (kick, toms), 7 (snare, claps) and 8 (hi-hats,
//                        cymbals), as the chip's rhythm section would have them
//   polyphony            parts by their number of notes, the busiest first; a
//                        note finds a channel free over its rows or is dropped
//   velocity             SetVolume (63 for 127, 0 never for a note)
//   note end             SetVolume:0 at the row it ends, unless a note follows
//   pitch bend           a bend held at a whole semitone while a note sounds
//                        becomes TonePortamento to that note; others are counted
//   loop                 the whole song, or markers loopStart and loopEnd
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "midi_file.h"
#include "songlib.h"

namespace drift::midi {

struct ImportOptions {
  std::optional<unsigned> rowsPerBeat;  // 1..16; nullopt: from the notes
  std::string title;                    // when the file names none
};

struct ImportReport {
  unsigned rowsPerBeat = 0;
  unsigned speed = 0, tickRate = 0;  // of row 0
  std::size_t notes = 0, kept = 0;
  std::size_t droppedPolyphony = 0;   // no channel free
  std::size_t droppedLength = 0;      // past what the song can hold
  std::size_t mergedDrums = 0;        // drums at a row another drum of its channel took
  std::size_t movedOctave = 0;        // outside octaves 0..7, moved in
  std::size_t bendsAsPortamento = 0, bendsDropped = 0;
  std::size_t tempoChanges = 0;
  std::size_t volumesDropped = 0;     // a cell's volume given up for a tempo effect
  unsigned rows = 0, positions = 0;
  bool loopMarkers = false;
  std::vector<std::string> parts;     // "track 2, channel 1 (program 33): 120 notes → Picked Bass, channels 1"
};

struct ImportResult {
  song::Song song;
  ImportReport report;
};

// nullopt when the file holds no note (`why` says so).
std::optional<ImportResult> importFile(const File& file, const ImportOptions& options, std::string& why);

}  // namespace drift::midi
