#include "intro.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "art.h"
#include "built_in_song.h"
#include "docconv.h"
#include "document_block.h"
#include "plaintext.h"
#include "files.h"
#include "names.h"
#include "songcheck.h"
#include "songlib.h"

namespace drift::intro {

namespace {

// Read caps: a document of 34,718 bytes in UTF-8 with comments stays far
// below 4 MiB; a song file is read up to a source's cap, and an image of more
// than 1 MiB is refused as drift-song refuses it (no image is that large).
constexpr std::size_t kMaxTextBytes = 4u << 20;

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::uint8_t> readBytes(const std::string& path, std::size_t limit, bool& longer,
                                    files::CommandFiles* reader) {
  return reader ? reader->read(path, limit, longer) : files::readFile(path, limit, longer);
}

std::string readText(const std::string& path, const std::string& name, const char* what,
                     files::CommandFiles* reader) {
  bool longer = false;
  const auto bytes = readBytes(path, kMaxTextBytes, longer, reader);
  if (longer) {
    throw IntroError({files::fault(name, "1:1", "larger than " + std::to_string(kMaxTextBytes) + " bytes; not a " + what)});
  }
  return std::string(asText(bytes));
}

std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void putWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The rule of a fault as files::fault writes it ("NAME:PLACE: error: RULE").
std::string ruleOf(const std::string& fault) {
  constexpr std::string_view kError = ": error: ";
  const std::size_t at = fault.find(kError);
  return at == std::string::npos ? fault : fault.substr(at + kError.size());
}

// "TITLE by AUTHOR", "TITLE" or "by AUTHOR", or "".
std::string titleBy(std::string title, const std::string& author) {
  if (!author.empty()) title += (title.empty() ? "by " : " by ") + author;
  return title;
}

std::string titleOf(const std::optional<docconv::Sauce>& sauce) {
  return sauce ? titleBy(sauce->title, sauce->author) : std::string();
}

// `reason` for a title bar, `detail` after it on standard error.
Dropped refused(const std::string& name, const std::string& reason, const std::string& detail = {}) {
  return {Dropped::Kind::kRefused, {}, reason, {files::fault(name, "", reason + detail)}};
}

Dropped refused(std::vector<std::string> faults) {
  std::string reason = faults.empty() ? std::string("cannot be read") : ruleOf(faults.front());
  return {Dropped::Kind::kRefused, {}, std::move(reason), std::move(faults)};
}

}  // namespace

IntroError::IntroError(std::vector<std::string> messages)
    : std::runtime_error(messages.empty() ? std::string() : messages.front()), messages_(std::move(messages)) {}

DocumentText documentFromText(std::string_view source, const std::string& name, const TextOptions& options) {
  try {
    if (const auto art = docconv::artFormatOf(name, source)) {
      docconv::Art cells = docconv::convertArt(*art, source, name, {options.strict});
      DocumentText out{std::move(cells.cells), titleOf(cells.sauce), std::move(cells.notes),
                       {viewer::kColourDocument, cells.iceColours ? viewer::kIceColours : std::uint8_t{0}}};
      const char* given = options.encoding && options.wrap ? "--encoding and --wrap apply"
                          : options.encoding                ? "--encoding applies"
                          : options.wrap                    ? "--wrap applies"
                                                            : nullptr;
      if (given) {
        out.notes.push_back(name + ": note: " + given + " to plain text only; coloured art (" +
                            (*art == docconv::ArtFormat::kAnsi ? "ANSi" : "BinaryText") +
                            ") is read as code page 437 bytes as they are");
      }
      return out;
    }
    if (docconv::isIntroFormat(source)) {
      return {docconv::convertDocument(source, name, docconv::Encoding::kCp437OrUtf8).bytes, {}, {}};
    }
    docconv::PlainTextOptions plain{docconv::TextEncoding::kGuess, options.wrap, options.strict};
    if (options.encoding) {
      const auto encoding = docconv::textEncodingNamed(*options.encoding);
      if (!encoding) throw IntroError({files::fault(name, "", "unknown encoding '" + *options.encoding + "'")});
      plain.encoding = *encoding;
    }
    docconv::PlainText text = docconv::convertPlainText(source, name, plain);
    return {std::move(text.document), titleOf(text.sauce), std::move(text.notes)};
  } catch (const docconv::SourceError& e) {
    throw IntroError({e.what()});
  }
}

std::vector<std::uint8_t> assembleDocumentBlock(const std::vector<std::uint8_t>& credits, const DocumentText& document) {
  return document.format.kind == viewer::kColourDocument ? docconv::assembleColourBlock(credits, document.document)
                                                         : docconv::assembleBlock(credits, document.document);
}

std::vector<std::uint8_t> documentFromSource(std::string_view source, const std::string& name) {
  return documentFromText(source, name).document;
}

std::vector<std::uint8_t> creditsFromSource(std::string_view source, const std::string& name) {
  try {
    return docconv::convertMessage(source, name, docconv::Encoding::kCp437OrUtf8);
  } catch (const docconv::SourceError& e) {
    throw IntroError({e.what()});
  }
}

std::vector<std::uint8_t> songFromFile(std::span<const std::uint8_t> bytes, const std::string& name, bool longer) {
  song::SongFile file = song::takeSongFile(name, bytes, longer);
  if (file.ok()) return std::move(file.image);
  // The messages of `drift-song check`; an image refused for its size alone
  // gets no verdict line after its one message.
  if (!file.source && !longer && bytes.size() <= song::kMaxImageFileBytes) {
    file.problems.push_back(files::fault(name, "", "not a valid song image"));
  }
  throw IntroError(std::move(file.problems));
}

std::vector<std::uint8_t> builtInCredits() {
  return {viewer::documentBlock, viewer::documentBlock + viewer::kMessageRegionSize};
}

std::vector<std::uint8_t> builtInDocument() {
  const std::size_t documentBytes = viewer::documentBlockSize - viewer::kMessageRegionSize - viewer::kTrailerBytes;
  const std::uint8_t* start = viewer::documentBlock + viewer::kMessageRegionSize;
  return {start, start + documentBytes};
}

std::string songTitleOf(std::span<const std::uint8_t> image) {
  const song::SongTags tags = song::tagsOfImage(image);
  return titleBy(tags.title, tags.author);
}

std::vector<std::uint8_t> builtInSong() { return {player::builtInSong, player::builtInSong + player::builtInSongSize}; }

Dropped readDropped(std::span<const std::uint8_t> bytes, bool longer, const std::string& name,
                    const IntroData& current, const TextOptions& options) {
  const std::string_view text = asText(bytes);
  if (longer || bytes.size() > kMaxDroppedBytes) {
    return refused(name, "larger than " + std::to_string(kMaxDroppedBytes) + " bytes; neither a document nor a song");
  }
  // The chip's writes as a player recorded them: no song of drift's.
  constexpr const char* kCaptureDetail = ": it holds the chip's register writes; drift plays song sources and images";
  if (drift::text::endsWithNoCase(name, ".vgm") || drift::text::endsWithNoCase(name, ".vgz") || text.starts_with("Vgm ")) {
    return refused(name, "a VGM capture, not a song", kCaptureDetail);
  }
  if (text.starts_with("DBRAWOPL")) {
    return refused(name, "a DRO capture, not a song", kCaptureDetail);
  }
  Dropped dropped{Dropped::Kind::kRefused, current, {}, {}};
  IntroData& data = dropped.data;
  if (data.documentBlock.size() < viewer::kMessageRegionSize) {
    data.documentBlock.assign(viewer::documentBlock, viewer::documentBlock + viewer::documentBlockSize);
  }
  if (data.song.empty()) data.song = builtInSong();
  data.notes.clear();
  // A song source says so on its first line; any other text is a document.
  const bool source = song::isSongSource(bytes) && song::beginsAsSource(text);
  if (source) {
    try {
      data.song = songFromFile(bytes, name, false);
      data.songTitle = songTitleOf(data.song);
    } catch (const IntroError& e) {
      return refused(e.messages());
    }
    dropped.kind = Dropped::Kind::kSong;
    return dropped;
  }
  // Bytes no text holds (0x00 to 0x02): a song image when it is a valid one,
  // else text (UTF-16 holds 0x00) or nothing drift shows.
  const bool imageBytes = !bytes.empty() && !song::isSongSource(bytes);
  if (imageBytes && bytes.size() <= song::kMaxImageFileBytes && song::validate(bytes).empty()) {
    data.song.assign(bytes.begin(), bytes.end());
    data.songTitle = songTitleOf(data.song);
    dropped.kind = Dropped::Kind::kSong;
    return dropped;
  }
  if (bytes.size() > kMaxTextBytes) {
    return refused(name, "larger than " + std::to_string(kMaxTextBytes) + " bytes; not a document");
  }
  try {
    DocumentText document = documentFromText(text, name, options);
    data.documentBlock = assembleDocumentBlock(
        {data.documentBlock.begin(), data.documentBlock.begin() + viewer::kMessageRegionSize}, document);
    data.documentFormat = document.format;
    data.title = std::move(document.title);
    data.notes = std::move(document.notes);
  } catch (const IntroError& e) {
    // Art holds any bytes: its own fault is the reason.
    if (!imageBytes || docconv::artFormatOf(name, text)) return refused(e.messages());
    std::vector<std::string> faults = e.messages();
    faults.push_back(files::fault(name, "", "not a valid song image"));
    Dropped none = refused(std::move(faults));
    none.reason = "neither text nor a song image";
    return none;
  }
  dropped.kind = Dropped::Kind::kDocument;
  return dropped;
}

IntroData loadIntro(const IntroFiles& given, files::CommandFiles* reader) {
  // Every file is checked, so that one run names every fault: one that
  // cannot be read among them.
  std::vector<std::string> faults;
  auto attempt = [&](auto&& part) {
    try {
      part();
    } catch (const IntroError& e) {
      faults.insert(faults.end(), e.messages().begin(), e.messages().end());
    } catch (const files::FileError& e) {
      faults.push_back(files::fault(e));
    }
  };
  // A tool's "-" is standard input, and messages call it so.
  const auto name = [&](const std::string& path) { return reader ? files::CommandFiles::inputName(path) : path; };
  std::vector<std::uint8_t> credits = builtInCredits();
  std::vector<std::uint8_t> document = builtInDocument();
  IntroData data;
  data.song = builtInSong();
  if (given.credits) {
    attempt([&] {
      credits = creditsFromSource(readText(*given.credits, name(*given.credits), "credits source", reader),
                                  name(*given.credits));
    });
  }
  if (given.document) {
    attempt([&] {
      DocumentText text = documentFromText(readText(*given.document, name(*given.document), "document", reader),
                                           name(*given.document), given.text);
      document = std::move(text.document);
      data.documentFormat = text.format;
      data.title = std::move(text.title);
      data.notes = std::move(text.notes);
    });
  }
  if (given.song) {
    attempt([&] {
      bool longer = false;
      const auto bytes = readBytes(*given.song, song::kMaxSourceFileBytes, longer, reader);
      data.song = songFromFile(bytes, name(*given.song), longer);
      data.songTitle = songTitleOf(data.song);
    });
  }
  if (!faults.empty()) throw IntroError(std::move(faults));
  data.documentBlock = assembleDocumentBlock(credits, {std::move(document), {}, {}, data.documentFormat});
  return data;
}

ComLayout readComLayout(std::span<const std::uint8_t> program, const std::string& name) {
  using namespace programdata;
  auto refuse = [&](const std::string& why) -> void {
    throw IntroError({files::fault(name, "",
                                   "not a drift program image with data header " + std::to_string(kDataHeaderVersion1) +
                                       " or " + std::to_string(kDataHeaderVersion) + ": " + why)});
  };
  if (program.size() < kDataHeaderEnd1 || program[0] != kJumpShort ||
      std::memcmp(program.data() + kDataHeaderOffset, kDataHeaderMagic, sizeof DataHeader::magic) != 0) {
    refuse("no data header at its start");
  }
  const std::uint16_t version = word(program, kVersionAt);
  if (version != kDataHeaderVersion1 && version != kDataHeaderVersion) {
    refuse("its data header has version " + std::to_string(version));
  }
  // Version 1 ends before the format word: its document is plain.
  const std::size_t headerEnd = version == kDataHeaderVersion1 ? kDataHeaderEnd1 : kDataHeaderEnd;
  if (program.size() < headerEnd || program[1] != headerEnd - kDataHeaderOffset) {
    refuse("its first jump does not lead past its data header");
  }
  ComLayout layout{word(program, kDocumentAddressAt), word(program, kDocumentSizeAt),
                   word(program, kSongAddressAt),     word(program, kSongSizeAt),
                   word(program, kDataLimitAt),       version};
  if (version != kDataHeaderVersion1) {
    const std::uint16_t format = word(program, kDocumentFormatAt);
    layout.documentFormat = {static_cast<std::uint8_t>(format), static_cast<std::uint8_t>(format >> 8)};
    if (!docconv::checkFormat(layout.documentFormat).empty()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(format));
      refuse("its data header names an unknown document format " + std::string(hex));
    }
  }
  const std::size_t end = kLoadAddress + program.size();
  const std::size_t documentEnd = std::size_t{layout.documentAddress} + layout.documentSize;
  if (layout.documentAddress < kLoadAddress + headerEnd || layout.documentAddress % 2 != 0 ||
      layout.songAddress != documentEnd + documentEnd % 2 || std::size_t{layout.songAddress} + layout.songSize != end) {
    refuse("its document block and song are not the last bytes of the file");
  }
  if (end > layout.dataLimit || layout.dataLimit > kSegmentTop) refuse("its data limit lies outside the file's segment");
  return layout;
}

std::vector<std::uint8_t> packCom(std::span<const std::uint8_t> program, const std::string& programName,
                                  const IntroData& data, const std::string& outputName) {
  using namespace programdata;
  const ComLayout layout = readComLayout(program, programName);
  const viewer::DocumentFormat format = data.documentFormat;
  const bool plain = format.kind == viewer::kPlainDocument && format.flags == 0;
  if (layout.version == kDataHeaderVersion1 && !plain) {
    throw IntroError({files::fault(
        programName, "",
        "a drift program image with data header " + std::to_string(kDataHeaderVersion1) +
            " shows plain documents only: pack a coloured document into a DRIFT.COM with data header " +
            std::to_string(kDataHeaderVersion))});
  }
  const std::size_t code = layout.documentAddress - kLoadAddress;
  const std::size_t pad = data.documentBlock.size() % 2;
  const std::size_t dataBytes = data.documentBlock.size() + pad + data.song.size();
  const std::size_t room = layout.dataLimit - layout.documentAddress;
  if (dataBytes > room) {
    throw IntroError({files::fault(
        outputName, "",
        "does not fit its 64 KB segment by " + std::to_string(dataBytes - room) + " bytes: the document block (" +
            std::to_string(data.documentBlock.size()) + " bytes)" +
            (pad ? std::string(", a 0x00 byte that puts the song at an even address") : "") + " and the song (" +
            std::to_string(data.song.size()) + " bytes) need " + std::to_string(dataBytes) + ", and " +
            std::to_string(room) + " are left between the program's code and its zeroed data and stacks")});
  }
  std::vector<std::uint8_t> out(program.begin(), program.begin() + static_cast<std::ptrdiff_t>(code));
  out.insert(out.end(), data.documentBlock.begin(), data.documentBlock.end());
  out.resize(out.size() + pad, 0x00);
  out.insert(out.end(), data.song.begin(), data.song.end());
  putWord(out, kDocumentSizeAt, static_cast<std::uint16_t>(data.documentBlock.size()));
  putWord(out, kSongAddressAt, static_cast<std::uint16_t>(layout.documentAddress + data.documentBlock.size() + pad));
  putWord(out, kSongSizeAt, static_cast<std::uint16_t>(data.song.size()));
  if (layout.version != kDataHeaderVersion1) {
    putWord(out, kDocumentFormatAt, static_cast<std::uint16_t>(format.kind | format.flags << 8));
  }
  return out;
}

}  // namespace drift::intro
