/*
 * Implements the writer inside the backend library: Impl owns every FFmpeg object for one output,
 * built in order by the constructor (checks, muxer context, openVideo, optional openAudio, then
 * openFile writing the header). Pictures go through the scaler, then the palette map, the pixel
 * converter or a plain copy, into one AVFrame sent with the next frame number as its time. Sound
 * goes through an optional resampler into a FIFO cut into encoder-sized frames. Packets from both
 * encoders pass through drain to the muxer, whose bytes reach files::OutputFile by the writeToFile
 * and seekInFile callbacks. finish flushes the resampler, both encoders and the trailer, in that
 * order.
 */
#include "video_writer.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec_names.h"
#include "video_backend.h"
#include "palette_map.h"
#include "scale_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace drift::video {

namespace {

// FFmpeg's own messages are kept, not printed: the last error goes into the
// VideoError that follows it.
std::mutex logMutex;
// Shared by every thread that logs through FFmpeg, hence the mutex; only the most recent
// error-level line is kept.
std::string lastLogError;

void keepLogErrors(void* context, int level, const char* format, std::va_list arguments) {
  // Levels numerically at or below AV_LOG_ERROR are the severe ones (panic, fatal, error);
  // warnings and chatter are dropped.
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 1;
  // prefix 1 asks for the context's name prefix on this line; the text is cut to the 512 bytes of
  // the buffer.
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const std::lock_guard<std::mutex> lock(logMutex);
  lastLogError = text;
}

std::string takeLogError() {
  const std::lock_guard<std::mutex> lock(logMutex);
  std::string text;
  // Swapping empties the stored message, so a later failure never quotes an old one.
  text.swap(lastLogError);
  return text;
}

[[noreturn]] void fail(const std::string& what, int code) {
  char reason[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, reason, sizeof reason);
  std::string message = what + ": " + reason;
  // FFmpeg's logged line usually says more than av_strerror's generic text; it is appended in
  // brackets when one came since the last take.
  if (const std::string detail = takeLogError(); !detail.empty()) message += " (" + detail + ")";
  throw VideoError(message);
}

void check(int code, const std::string& what) {
  // Only negative codes are errors; zero and positive counts pass.
  if (code < 0) fail(what, code);
}

template <typename T>
T* made(T* pointer, const char* what) {
  // A null result is reported as out of memory, naming what was being made.
  if (!pointer) throw VideoError(std::string(what) + ": out of memory");
  return pointer;
}

void setOption(void* object, const char* name, const char* value) {
  // An option a build of the encoder lacks is left at its default.
  av_opt_set(object, name, value, AV_OPT_SEARCH_CHILDREN);
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using IoBuffer = const std::uint8_t*;
#else
using IoBuffer = std::uint8_t*;
#endif

// What this FFmpeg lacks of the format's encoders and muxer (missingCodecs).
std::string ffmpegMissingCodecs(Format format);

// Size of the AVIO buffer the muxer's bytes collect in before writeToFile sees them.
constexpr int kIoBufferSize = 1 << 16;
constexpr int kEncoderThreads = 4;

}  // namespace

// Created by the backend table's open and deleted by its close; its members are public so the
// table's free functions below can reach them.
struct VideoWriter::Impl {
  Impl(files::OutputFile& file, const VideoSettings& settings, int sourceWidth, int sourceHeight);
  ~Impl();

  void openVideo();
  void openAudio();
  void openFile();
  void sendPicture();
  void drain(AVCodecContext* codec, AVStream* stream);
  void encodeSound(bool last);
  void rethrowFileError();
  // The muxer's output into the file (custom I/O).
  static int writeToFile(void* opaque, IoBuffer data, int size);
  static std::int64_t seekInFile(void* opaque, std::int64_t offset, int whence);

  files::OutputFile& file;
  // Held by value, so the settings stay valid after the caller's object is gone.
  const VideoSettings settings;
  const int sourceWidth;
  const int sourceHeight;
  const CodecNames names;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  // Set by the I/O callbacks when the file throws, while FFmpeg itself sees only AVERROR(EIO).
  std::exception_ptr fileError;
  bool headerWritten = false;

  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  std::optional<PictureScaler> scaler;  // when the video's size is not the source's
  std::vector<std::uint32_t> scaled;    // its pictures
  SwsContext* converter = nullptr;      // 0x00RRGGBB to the encoder's pixels, when they differ
  PaletteMap palette;                   // GIF's
  AVFrame* picture = nullptr;
  // Pictures sent so far, which is also the next picture's pts in frames.
  std::int64_t framesSent = 0;

  AVCodecContext* audio = nullptr;
  AVStream* audioStream = nullptr;
  SwrContext* resampler = nullptr;  // when the encoder takes another rate or sample format
  AVAudioFifo* fifo = nullptr;
  AVFrame* sound = nullptr;
  // Resampler output for one addSound call or one flush step, in the encoder's sample format.
  std::vector<std::uint8_t> converted;
  // Samples per encoder frame: the encoder's own frame_size, or 1024 when it sets none.
  int frameSize = 0;
  // Samples already sent, the next sound frame's pts in ticks of 1 / sample_rate.
  std::int64_t samplesSent = 0;

  // One packet, reused by drain for both encoders.
  AVPacket* packet = nullptr;
};

// Returning size tells AVIO every byte was taken; an exception is stored for rethrowFileError and
// turned into EIO, as it must not unwind through FFmpeg's C frames.
int VideoWriter::Impl::writeToFile(void* opaque, IoBuffer data, int size) {
  auto* impl = static_cast<Impl*>(opaque);
  try {
    impl->file.write(data, static_cast<std::size_t>(size));
    return size;
  } catch (...) {
    impl->fileError = std::current_exception();
    return AVERROR(EIO);
  }
}

std::int64_t VideoWriter::Impl::seekInFile(void* opaque, std::int64_t offset, int whence) {
  auto* impl = static_cast<Impl*>(opaque);
  try {
    // AVSEEK_FORCE is only a hint and is stripped; AVSEEK_SIZE asks for the length without moving.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(impl->file.length());
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(impl->file.tell());
    else if (whence == SEEK_END) base = static_cast<std::int64_t>(impl->file.length());
    else if (whence != SEEK_SET) return AVERROR(EINVAL);
    const std::int64_t target = base + offset;
    // E.g. SEEK_CUR with offset -10 at position 4 gives -6, refused before the file is touched.
    if (target < 0) return AVERROR(EINVAL);
    impl->file.seek(static_cast<std::uint64_t>(target));
    return target;
  } catch (...) {
    impl->fileError = std::current_exception();
    return AVERROR(EIO);
  }
}

VideoWriter::Impl::Impl(files::OutputFile& file, const VideoSettings& settings, int sourceWidth, int sourceHeight)
    : file(file), settings(settings), sourceWidth(sourceWidth), sourceHeight(sourceHeight),
      names(codecNames(settings.format)) {
  // The callback is process-wide; clearing any stale message here keeps a failure in this
  // constructor from quoting an earlier writer's error.
  av_log_set_callback(keepLogErrors);
  takeLogError();
  // Missing codecs and bad sizes are refused before any FFmpeg object is allocated.
  if (const std::string missing = ffmpegMissingCodecs(settings.format); !missing.empty()) throw VideoError(missing);
  if (const std::string fault = sizeFault(settings.format, settings.width, settings.height); !fault.empty()) {
    throw VideoError(fault);
  }
  check(avformat_alloc_output_context2(&format, nullptr, names.muxer, nullptr), std::string("the ") + names.muxer + " muxer");
  // No time stamps, no random track identifiers, no version strings.
  format->flags |= AVFMT_FLAG_BITEXACT;
  packet = made(av_packet_alloc(), "a packet");
  openVideo();
  // Sound only when the caller gives a sample rate and the format has an audio encoder, so GIF and
  // WebP never get a track.
  if (settings.sampleRate > 0 && names.audio) openAudio();
  // The header is written last, once every stream exists, as the muxer fixes its streams there.
  openFile();
}

// Frees in whatever state the members are: the FFmpeg free calls used here take null and fifo is
// guarded; nothing is flushed, so a writer deleted without finish leaves the file unfinished.
VideoWriter::Impl::~Impl() {
  av_packet_free(&packet);
  av_frame_free(&picture);
  av_frame_free(&sound);
  sws_freeContext(converter);
  swr_free(&resampler);
  if (fifo) av_audio_fifo_free(fifo);
  avcodec_free_context(&video);
  avcodec_free_context(&audio);
  if (io) {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  // pb points at io, just freed above; clearing it keeps avformat_free_context from touching it,
  // and with custom I/O the context never closes pb itself.
  if (format) format->pb = nullptr;
  avformat_free_context(format);
}

void VideoWriter::Impl::openVideo() {
  // The constructor's ffmpegMissingCodecs check has already found this encoder by the same name.
  const AVCodec* codec = avcodec_find_encoder_by_name(names.video);
  video = made(avcodec_alloc_context3(codec), names.video);
  video->width = settings.width;
  video->height = settings.height;
  video->sample_aspect_ratio = {1, 1};
  // The time base is the inverse frame rate, so one tick is one frame: at 283,220 / 4,041 fps a
  // tick is 4,041 / 283,220 s and pts k is frame k.
  video->framerate = {static_cast<int>(settings.frameRate.num), static_cast<int>(settings.frameRate.den)};
  video->time_base = {static_cast<int>(settings.frameRate.den), static_cast<int>(settings.frameRate.num)};
  video->flags |= AV_CODEC_FLAG_BITEXACT;
  // A fixed number of threads, not one per core: x264's and libvpx's output
  // depends on it, and the same run must give the same bytes on any machine.
  video->thread_count = kEncoderThreads;
  // Muxers that flag AVFMT_GLOBALHEADER take the codec headers in extradata rather than in the
  // stream.
  if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVPixelFormat pixels = AV_PIX_FMT_YUV420P;
  switch (settings.format) {
    case Format::kMp4:
      // Sharp text at a size a web page takes: x264's default speed and a
      // quality where the glyphs' edges stay clean.
      setOption(video->priv_data, "preset", "medium");
      setOption(video->priv_data, "crf", "20");
      break;
    case Format::kWebm:
      // Constant quality at libvpx's real-time speed: faster than the run
      // plays on two cores; "good" at cpu-used 4 makes files a third smaller
      // four times slower.
      video->bit_rate = 0;
      setOption(video->priv_data, "crf", "32");
      setOption(video->priv_data, "deadline", "realtime");
      setOption(video->priv_data, "cpu-used", "6");
      setOption(video->priv_data, "row-mt", "1");
      break;
    case Format::kMkv:
      pixels = AV_PIX_FMT_0RGB32;  // the pictures' own pixels, no conversion
      // The range coder: a third of the size of the default Golomb-Rice coding.
      setOption(video->priv_data, "level", "3");
      setOption(video->priv_data, "coder", "range_def");
      break;
    case Format::kGif:
      // 8-bit indices, with the palette in data[1], filled for each frame by addFrame.
      pixels = AV_PIX_FMT_PAL8;
      break;
    case Format::kWebp:
      // The source's 32-bit layout but with a real alpha byte, which the converter fills, as the
      // source's top byte holds nothing.
      pixels = AV_PIX_FMT_RGB32;
      setOption(video->priv_data, "lossless", "1");
      break;
  }
  video->pix_fmt = pixels;
  // YUV is tagged BT.709 in limited range, matching the coefficients the converter is given below;
  // RGB pixels are tagged RGB and palette pixels left untagged.
  if (pixels == AV_PIX_FMT_YUV420P) {
    video->colorspace = AVCOL_SPC_BT709;
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    video->color_range = AVCOL_RANGE_MPEG;
  } else if (pixels != AV_PIX_FMT_PAL8) {
    video->colorspace = AVCOL_SPC_RGB;
  }
  check(avcodec_open2(video, codec, nullptr), std::string(names.video) + ": cannot open the encoder at " +
                                                  std::to_string(settings.width) + " x " +
                                                  std::to_string(settings.height));
  videoStream = made(avformat_new_stream(format, nullptr), "a video stream");
  check(avcodec_parameters_from_context(videoStream->codecpar, video), names.video);
  // The muxer may change the stream's time base when the header is written; drain rescales each
  // packet from the codec's to whatever the stream's is by then.
  videoStream->time_base = video->time_base;
  videoStream->avg_frame_rate = video->framerate;

  // Scaling only when the sizes differ; otherwise addFrame reads the caller's pixels directly.
  if (settings.width != sourceWidth || settings.height != sourceHeight) {
    scaler.emplace(sourceWidth, sourceHeight, settings.width, settings.height, settings.smooth);
    scaled.resize(static_cast<std::size_t>(settings.width) * settings.height);
  }
  // MKV's 0RGB32 is the source's own layout and GIF's indices come from the palette map, so only
  // MP4, WebM and WebP get a libswscale context.
  if (pixels != AV_PIX_FMT_0RGB32 && pixels != AV_PIX_FMT_PAL8) {
    // Bit-exact rounding and full chroma interpolation keep the conversion the same on every
    // machine.
    const int flags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT;
    converter = sws_getContext(settings.width, settings.height, AV_PIX_FMT_0RGB32, settings.width, settings.height,
                               pixels, flags, nullptr, nullptr, nullptr);
    if (!converter) throw VideoError("libswscale cannot convert the pictures to " +
                                     std::string(av_get_pix_fmt_name(pixels)));
    if (pixels == AV_PIX_FMT_YUV420P) {
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      // BT.709 coefficients both ways, source full range (1) and output limited (0), brightness 0,
      // contrast and saturation 1.0 in 16.16 fixed point.
      sws_setColorspaceDetails(converter, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
  }
  picture = made(av_frame_alloc(), "a picture");
  picture->format = pixels;
  picture->width = settings.width;
  picture->height = settings.height;
  // Alignment 0 lets FFmpeg choose, so linesize may exceed width * 4; addFrame writes every row
  // through linesize.
  check(av_frame_get_buffer(picture, 0), "a picture");
}

void VideoWriter::Impl::openAudio() {
  const AVCodec* codec = avcodec_find_encoder_by_name(names.audio);
  audio = made(avcodec_alloc_context3(codec), names.audio);
  // Mono: the recording's samples come as one channel, as the resampler's input layout below also
  // says.
  av_channel_layout_default(&audio->ch_layout, 1);
  audio->flags |= AV_CODEC_FLAG_BITEXACT;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  switch (settings.format) {
    case Format::kMp4:
      audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
      // AAC keeps 44.1 kHz when the recording has it; any other rate is resampled to 48 kHz.
      audio->sample_rate = settings.sampleRate == 44'100 ? 44'100 : 48'000;
      audio->bit_rate = 128'000;
      break;
    case Format::kWebm:
      audio->sample_fmt = AV_SAMPLE_FMT_S16;
      audio->sample_rate = 48'000;
      audio->bit_rate = 96'000;
      break;
    // Reached by MKV only: GIF and WebP have no audio encoder name and never call openAudio.
    default:  // PCM: the samples as they come
      audio->sample_fmt = AV_SAMPLE_FMT_S16;
      audio->sample_rate = settings.sampleRate;
      break;
  }
  // One tick per sample, so pts counts samples sent.
  audio->time_base = {1, audio->sample_rate};
  check(avcodec_open2(audio, codec, nullptr), std::string(names.audio) + ": cannot open the encoder at " +
                                                  std::to_string(audio->sample_rate) + " Hz");
  audioStream = made(avformat_new_stream(format, nullptr), "a sound stream");
  check(avcodec_parameters_from_context(audioStream->codecpar, audio), names.audio);
  audioStream->time_base = audio->time_base;
  // E.g. a 44,100 Hz recording to WebM is resampled, as Opus is opened at 48,000 Hz; to MKV the
  // rate and S16 match, no resampler is made and addSound writes the samples straight in.
  if (audio->sample_rate != settings.sampleRate || audio->sample_fmt != AV_SAMPLE_FMT_S16) {
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    check(swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt, audio->sample_rate, &mono,
                              AV_SAMPLE_FMT_S16, settings.sampleRate, 0, nullptr),
          "libswresample");
    check(swr_init(resampler), "libswresample: " + std::to_string(settings.sampleRate) + " Hz to " +
                                   std::to_string(audio->sample_rate) + " Hz");
  }
  frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
  // Room for four frames to start; av_audio_fifo_write grows it when more come, and encodeSound
  // leaves less than one frame in it between calls.
  fifo = made(av_audio_fifo_alloc(audio->sample_fmt, 1, 4 * frameSize), "a sound buffer");
  sound = made(av_frame_alloc(), "a sound frame");
}

void VideoWriter::Impl::openFile() {
  // av_malloc, because AVIO may replace the buffer and the destructor frees io->buffer with
  // av_freep.
  auto* buffer = static_cast<unsigned char*>(made(av_malloc(kIoBufferSize), "an output buffer"));
  // write_flag 1 and this as opaque, so both callbacks get this Impl back; there is no read
  // callback.
  io = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, writeToFile, seekInFile);
  if (!io) {
    av_free(buffer);
    throw VideoError("an output buffer: out of memory");
  }
  format->pb = io;
  // Tells libavformat the caller owns pb, so it neither opens nor closes a file of its own.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int written = avformat_write_header(format, nullptr);
  rethrowFileError();
  check(written, std::string("the ") + names.muxer + " muxer");
  headerWritten = true;
}

// Called after each FFmpeg call that can reach the file and before check, so a file failure
// surfaces as its own exception rather than a VideoError with a bare EIO.
void VideoWriter::Impl::rethrowFileError() {
  if (fileError) std::rethrow_exception(fileError);
}

void VideoWriter::Impl::drain(AVCodecContext* codec, AVStream* stream) {
  while (true) {
    const int got = avcodec_receive_packet(codec, packet);
    // EAGAIN means the encoder wants more input and EOF that it is flushed empty; either ends the
    // loop normally.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    check(got, codec == video ? names.video : names.audio);
    // Every picture lasts a frame, the last one too (GIF's last delay).
    if (codec == video && packet->duration == 0) packet->duration = 1;
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // Interleaving holds packets back so that video and sound reach the file in time order.
    const int written = av_interleaved_write_frame(format, packet);
    rethrowFileError();
    check(written, std::string("the ") + names.muxer + " muxer");
  }
}

void VideoWriter::Impl::sendPicture() {
  // The frame number is the pts, so a repeated picture gets the next number and lasts one more
  // frame.
  picture->pts = framesSent++;
  check(avcodec_send_frame(video, picture), names.video);
  drain(video, videoStream);
}

void VideoWriter::Impl::encodeSound(bool last) {
  // Whole frames only, unless last, when the remainder goes too: 2,500 samples with frameSize
  // 1,024 send two frames and keep 452 until more come or finish.
  while (av_audio_fifo_size(fifo) >= frameSize || (last && av_audio_fifo_size(fifo) > 0)) {
    const int count = std::min(av_audio_fifo_size(fifo), frameSize);
    // A short last frame is padded with silence where the encoder wants whole ones.
    const bool pad = count < frameSize && !(audio->codec->capabilities &
                                            (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
    // Unref drops the previous buffer, which the encoder may still hold, so each frame gets a
    // fresh one.
    av_frame_unref(sound);
    sound->nb_samples = pad ? frameSize : count;
    sound->format = audio->sample_fmt;
    sound->sample_rate = audio->sample_rate;
    check(av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout), "a sound frame");
    check(av_frame_get_buffer(sound, 0), "a sound frame");
    // Silence is written over the whole frame first; the FIFO read then fills its first count
    // samples.
    if (pad) av_samples_set_silence(sound->data, 0, frameSize, 1, audio->sample_fmt);
    if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), count) != count) {
      throw VideoError("the sound buffer lost samples");
    }
    sound->pts = samplesSent;
    samplesSent += count;
    check(avcodec_send_frame(audio, sound), names.audio);
    drain(audio, audioStream);
  }
}

// The writer's operations as the backend table below hands them to
// VideoWriter (video_loader.cpp).
namespace {

std::uint64_t frames(const VideoWriter::Impl& w) { return static_cast<std::uint64_t>(w.framesSent); }

void addFrame(VideoWriter::Impl& w, const std::uint32_t* pixels) {
  const int width = w.settings.width;
  const int height = w.settings.height;
  const std::uint32_t* rgb = pixels;
  if (w.scaler) {
    // Scaled rows are packed at width pixels, the stride every later step assumes for rgb.
    w.scaler->scale(pixels, w.scaled.data(), width);
    rgb = w.scaled.data();
  }
  // The encoder may still hold the last picture: write into a buffer of our own.
  check(av_frame_make_writable(w.picture), "a picture");
  if (w.video->pix_fmt == AV_PIX_FMT_PAL8) {
    for (int y = 0; y < height; ++y) {
      // One row at a time, since the picture's linesize may exceed width.
      w.palette.map(rgb + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width),
                    w.picture->data[0] + static_cast<std::ptrdiff_t>(y) * w.picture->linesize[0]);
    }
    // The whole palette goes with every frame, 256 entries of 4 bytes; colours first seen in this
    // frame are in it already, as the rows were mapped first.
    std::memcpy(w.picture->data[1], w.palette.palette().data(), PaletteMap::kSize * 4);
  } else if (w.converter) {
    const std::uint8_t* const source[4] = {reinterpret_cast<const std::uint8_t*>(rgb), nullptr, nullptr, nullptr};
    const int stride[4] = {width * 4, 0, 0, 0};
    sws_scale(w.converter, source, stride, 0, height, w.picture->data, w.picture->linesize);
  } else {
    // MKV: a straight copy of width * 4 bytes per row into the frame's own stride.
    av_image_copy_plane(w.picture->data[0], w.picture->linesize[0], reinterpret_cast<const std::uint8_t*>(rgb),
                        width * 4, width * 4, height);
  }
  w.sendPicture();
}

void repeatFrame(VideoWriter::Impl& w) {
  // repeatFrame resends the last picture, so there must be one.
  if (w.framesSent == 0) throw std::logic_error("VideoWriter::repeatFrame before a frame");
  w.sendPicture();
}

void addSound(VideoWriter::Impl& w, std::span<const std::int16_t> samples) {
  // A writer without a sound track takes the samples and drops them.
  if (!w.audio || samples.empty()) return;
  const int count = static_cast<int>(samples.size());
  const auto* input = reinterpret_cast<const std::uint8_t*>(samples.data());
  if (w.resampler) {
    // An upper bound on the output for count more input samples, including what the resampler
    // already holds.
    const int room = swr_get_out_samples(w.resampler, count);
    w.converted.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(av_get_bytes_per_sample(w.audio->sample_fmt)));
    std::uint8_t* output = w.converted.data();
    // Fewer samples than room may come out; the rest stays in the resampler for later calls or
    // finish.
    const int made = swr_convert(w.resampler, &output, room, &input, count);
    check(made, "libswresample");
    if (av_audio_fifo_write(w.fifo, reinterpret_cast<void**>(&output), made) != made) {
      throw VideoError("the sound buffer: out of memory");
    }
  } else {
    // The FIFO only reads through this pointer; the cast fits its non-const parameter.
    auto* data = const_cast<std::uint8_t*>(input);
    if (av_audio_fifo_write(w.fifo, reinterpret_cast<void**>(&data), count) != count) {
      throw VideoError("the sound buffer: out of memory");
    }
  }
  // Only whole frames are encoded here; any remainder waits in the FIFO.
  w.encodeSound(false);
}

void finish(VideoWriter::Impl& w) {
  // Order matters: resampler, then the FIFO's remainder, then each encoder's flush, and the
  // trailer last, after every packet is written.
  if (w.audio) {
    if (w.resampler) {
      // What the resampler still holds.
      while (true) {
        // With no input this asks what the resampler still holds; the loop ends when it holds none
        // or gives none.
        const int room = swr_get_out_samples(w.resampler, 0);
        if (room <= 0) break;
        w.converted.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(av_get_bytes_per_sample(w.audio->sample_fmt)));
        std::uint8_t* output = w.converted.data();
        const int made = swr_convert(w.resampler, &output, room, nullptr, 0);
        check(made, "libswresample");
        if (made == 0) break;
        if (av_audio_fifo_write(w.fifo, reinterpret_cast<void**>(&output), made) != made) {
          throw VideoError("the sound buffer: out of memory");
        }
      }
    }
    w.encodeSound(true);
    // A null frame puts the encoder into flush mode; drain then takes its last packets until EOF.
    check(avcodec_send_frame(w.audio, nullptr), w.names.audio);
    w.drain(w.audio, w.audioStream);
  }
  check(avcodec_send_frame(w.video, nullptr), w.names.video);
  w.drain(w.video, w.videoStream);
  const int written = av_write_trailer(w.format);
  w.rethrowFileError();
  check(written, std::string("the ") + w.names.muxer + " muxer");
  // The trailer may still sit in the AVIO buffer; flushing sends it to the file, and io->error
  // catches a failure the flush only recorded.
  avio_flush(w.io);
  w.rethrowFileError();
  check(w.io->error, "the output");
}


// Collects every missing part into one comma-separated message, or "" when none is missing.
std::string ffmpegMissingCodecs(Format format) {
  const CodecNames names = codecNames(format);
  std::string missing;
  const auto note = [&](const std::string& what) { missing += (missing.empty() ? "" : ", ") + what; };
  if (!avcodec_find_encoder_by_name(names.video)) note(std::string("the ") + names.video + " encoder");
  if (names.audio && !avcodec_find_encoder_by_name(names.audio)) note(std::string("the ") + names.audio + " encoder");
  // The muxer is looked up by the same short name the constructor's avformat_alloc_output_context2
  // uses.
  if (!av_guess_format(names.muxer, nullptr, nullptr)) note(std::string("the ") + names.muxer + " muxer");
  if (missing.empty()) return {};
  return std::string("this FFmpeg (") + av_version_info() + ") has no " + missing + ", which " +
         std::string(describe(format)) + " needs";
}

// The one table the library exports; open's new and close's delete keep Impl's allocation and
// freeing inside the library.
const Backend kBackend = {
    .abi = kBackendAbi,
    .missingCodecs = ffmpegMissingCodecs,
    .open = [](files::OutputFile& file, const VideoSettings& settings, int sourceWidth,
               int sourceHeight) -> VideoWriter::Impl* {
      return new VideoWriter::Impl(file, settings, sourceWidth, sourceHeight);
    },
    .close = [](VideoWriter::Impl* w) { delete w; },
    .addFrame = addFrame,
    .repeatFrame = repeatFrame,
    .addSound = addSound,
    .finish = finish,
    .frames = frames,
};

}  // namespace

}  // namespace drift::video

// Returns the same static table on every call; loadBackend checks its abi before using any other
// entry.
extern "C" const drift::video::Backend* drift_video_backend() { return &drift::video::kBackend; }
