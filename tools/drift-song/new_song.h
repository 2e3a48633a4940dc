// The song source `drift-song new` writes: a few instruments of the bank, a
// bass line, chords, a melody and drums in two patterns that loop. Made with
// the bank's names, so that it stays in step with src/songlib's bank.
#pragma once

#include <string_view>

namespace drift::songtool {

// The source text `drift-song new` writes, taken as it stands: a `drift-song 1` header, tags, six
// instruments chosen by bank name, the order 0 then 1, and two patterns of 64 rows across nine
// channels (lead, bass, three pad voices, kick, snare, hi-hat). Only even rows are written, so
// each odd row is empty. The tempo comes from row 0 of pattern 0: 6 ticks at 50 a second is 0.12 s
// a row, four rows a beat, 0.48 s a beat, 125 beats a minute. Pattern 1 repeats pattern 0 with a
// melody on channel 0, and the hi-hat alternates volumes 40 and 30.
inline constexpr std::string_view kNewSongSource = R"(drift-song 1
# A first song to edit: drift-song new wrote it. The format is in
# docs/song-format.md (drift's share folder, or the source tree); the
# effects are in its table.
#   drift-song check tune.dsong      names any mistake at its line and column
#   drift-song play tune.dsong       plays it (space pauses, q quits)
#   drift-song render tune.dsong     writes tune.wav beside it

title "My First Tune"        # at most 47 characters with the author
author "Me"
comment "Made from drift-song new"

# Instruments 1..26, each from the bank by name (drift-song instruments lists
# them; drift-song audition NAME plays one), or spelled out register by register.
instrument 1
  bank warm-bass
instrument 2
  bank square-lead
instrument 3
  bank warm-pad
instrument 4
  bank kick
instrument 5
  bank snare
instrument 6
  bank hihat

# The order of the patterns. After the last position the song starts again
# at the first: that is its loop. (To loop back elsewhere, end the last
# pattern with --- .. PositionJump:N.)
order 0 1

# Pattern 0: chords, bass and drums, four bars of four beats. A row lasts 6
# ticks at 50 ticks a second (SetSpeed sets the ticks), four rows a beat:
# 125 beats a minute. A cell is NOTE INSTRUMENT [EFFECT]; ... is an empty
# cell, and rows left out are empty. Notes ring until the channel's next note
# or SetVolume:0; an instrument number sets the volume back to 63.
pattern 0
# r | lead              | bass   | pad                 | pad                 | pad                 | kick   | snare               | hi-hat             
00 | --- .. SetSpeed:6 | A-2 01 | A-3 03 SetVolume:38 | C-4 03 SetVolume:38 | E-4 03 SetVolume:38 | C-2 04 | ...                 | C-7 06 SetVolume:40
02 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
04 | ...               | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
06 | ...               | A-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
08 | ...               | A-2 01 | ...                 | ...                 | ...                 | C-2 04 | ...                 | C-7 06 SetVolume:40
10 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
12 | ...               | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
14 | ...               | A-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
16 | ...               | F-2 01 | F-3 03 SetVolume:38 | A-3 03 SetVolume:38 | C-4 03 SetVolume:38 | C-2 04 | ...                 | C-7 06 SetVolume:40
18 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
20 | ...               | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
22 | ...               | F-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
24 | ...               | F-2 01 | ...                 | ...                 | ...                 | C-2 04 | ...                 | C-7 06 SetVolume:40
26 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
28 | ...               | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
30 | ...               | F-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
32 | ...               | C-2 01 | G-3 03 SetVolume:38 | C-4 03 SetVolume:38 | E-4 03 SetVolume:38 | C-2 04 | ...                 | C-7 06 SetVolume:40
34 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
36 | ...               | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
38 | ...               | C-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
40 | ...               | C-2 01 | ...                 | ...                 | ...                 | C-2 04 | ...                 | C-7 06 SetVolume:40
42 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
44 | ...               | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
46 | ...               | C-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
48 | ...               | G-2 01 | G-3 03 SetVolume:38 | B-3 03 SetVolume:38 | D-4 03 SetVolume:38 | C-2 04 | ...                 | C-7 06 SetVolume:40
50 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
52 | ...               | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
54 | ...               | G-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
56 | ...               | G-2 01 | ...                 | ...                 | ...                 | C-2 04 | ...                 | C-7 06 SetVolume:40
58 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
60 | ...               | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
62 | ...               | G-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30

# Pattern 1: the same, with a melody on channel 0.
pattern 1
# r | lead              | bass   | pad                 | pad                 | pad                 | kick   | snare               | hi-hat             
00 | E-5 02            | A-2 01 | A-3 03 SetVolume:38 | C-4 03 SetVolume:38 | E-4 03 SetVolume:38 | C-2 04 | ...                 | C-7 06 SetVolume:40
02 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
04 | D-5 02            | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
06 | C-5 02            | A-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
08 | B-4 02            | A-2 01 | ...                 | ...                 | ...                 | C-2 04 | ...                 | C-7 06 SetVolume:40
10 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
12 | C-5 02            | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
14 | ...               | A-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
16 | A-4 02            | F-2 01 | F-3 03 SetVolume:38 | A-3 03 SetVolume:38 | C-4 03 SetVolume:38 | C-2 04 | ...                 | C-7 06 SetVolume:40
18 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
20 | C-5 02            | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
22 | ...               | F-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
24 | F-5 02            | F-2 01 | ...                 | ...                 | ...                 | C-2 04 | ...                 | C-7 06 SetVolume:40
26 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
28 | E-5 02            | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
30 | ...               | F-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
32 | G-4 02            | C-2 01 | G-3 03 SetVolume:38 | C-4 03 SetVolume:38 | E-4 03 SetVolume:38 | C-2 04 | ...                 | C-7 06 SetVolume:40
34 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
36 | C-5 02            | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
38 | ...               | C-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
40 | E-5 02            | C-2 01 | ...                 | ...                 | ...                 | C-2 04 | ...                 | C-7 06 SetVolume:40
42 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
44 | G-5 02            | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
46 | ...               | C-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
48 | B-4 02            | G-2 01 | G-3 03 SetVolume:38 | B-3 03 SetVolume:38 | D-4 03 SetVolume:38 | C-2 04 | ...                 | C-7 06 SetVolume:40
50 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
52 | D-5 02            | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
54 | ...               | G-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
56 | G-5 02            | G-2 01 | ...                 | ...                 | ...                 | C-2 04 | ...                 | C-7 06 SetVolume:40
58 | ...               | ...    | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
60 | F-5 02            | ...    | ...                 | ...                 | ...                 | ...    | C-4 05 SetVolume:50 | C-7 06 SetVolume:40
62 | ...               | G-3 01 | ...                 | ...                 | ...                 | ...    | ...                 | C-7 06 SetVolume:30
)";

}  // namespace drift::songtool
