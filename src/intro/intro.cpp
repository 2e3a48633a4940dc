#include "intro.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "built_in_song.h"
#include "docconv.h"
#include "document_block.h"
#include "plaintext.h"
#include "files.h"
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

}  // namespace

IntroError::IntroError(std::vector<std::string> messages)
    : std::runtime_error(messages.empty() ? std::string() : messages.front()), messages_(std::move(messages)) {}

DocumentText documentFromText(std::string_view source, const std::string& name, const TextOptions& options) {
  try {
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
    DocumentText out{std::move(text.document), {}, std::move(text.notes)};
    if (text.sauce) {
      out.title = text.sauce->title;
      if (!text.sauce->author.empty()) out.title += (out.title.empty() ? "by " : " by ") + text.sauce->author;
    }
    return out;
  } catch (const docconv::SourceError& e) {
    throw IntroError({e.what()});
  }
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

std::vector<std::uint8_t> builtInSong() { return {player::builtInSong, player::builtInSong + player::builtInSongSize}; }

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
      data.title = std::move(text.title);
      data.notes = std::move(text.notes);
    });
  }
  if (given.song) {
    attempt([&] {
      bool longer = false;
      const auto bytes = readBytes(*given.song, song::kMaxSourceFileBytes, longer, reader);
      data.song = songFromFile(bytes, name(*given.song), longer);
    });
  }
  if (!faults.empty()) throw IntroError(std::move(faults));
  data.documentBlock = docconv::assembleBlock(credits, document);
  return data;
}

ComLayout readComLayout(std::span<const std::uint8_t> program, const std::string& name) {
  using namespace programdata;
  auto refuse = [&](const std::string& why) -> void {
    throw IntroError({files::fault(
        name, "", "not a drift program image with data header " + std::to_string(kDataHeaderVersion) + ": " + why)});
  };
  if (program.size() < kDataHeaderEnd || program[0] != kJumpShort || program[1] != kJumpDistance ||
      std::memcmp(program.data() + kDataHeaderOffset, kDataHeaderMagic, sizeof DataHeader::magic) != 0) {
    refuse("no data header at its start");
  }
  if (word(program, kVersionAt) != kDataHeaderVersion) {
    refuse("its data header has version " + std::to_string(word(program, kVersionAt)));
  }
  const ComLayout layout{word(program, kDocumentAddressAt), word(program, kDocumentSizeAt),
                         word(program, kSongAddressAt), word(program, kSongSizeAt), word(program, kDataLimitAt)};
  const std::size_t end = kLoadAddress + program.size();
  const std::size_t documentEnd = std::size_t{layout.documentAddress} + layout.documentSize;
  if (layout.documentAddress < kLoadAddress + kDataHeaderEnd || layout.documentAddress % 2 != 0 ||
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
  return out;
}

}  // namespace drift::intro
