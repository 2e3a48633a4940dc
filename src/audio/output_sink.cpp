#include "output_sink.h"

namespace drift::audio {

std::uint64_t OutputSink::length() { return out_.length(); }
std::uint64_t OutputSink::tell() { return out_.tell(); }
void OutputSink::seek(std::uint64_t at) { out_.seek(at); }
std::size_t OutputSink::read(void* data, std::size_t size) { return out_.read(data, size); }
void OutputSink::write(const void* data, std::size_t size) { out_.write(data, size); }

}  // namespace drift::audio
