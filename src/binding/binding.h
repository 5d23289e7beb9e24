#pragma once

// The program's one road to FFmpeg: one thin wrapper per FFmpeg function it calls, named after
// that function. A wrapper passes its arguments through unchanged and adds only these conventions:
// - an int result comes back as base::Result<int>: the int when >= 0, else an AVError of it;
// - a constructor or lookup returns the object (a holder for owned objects, a raw pointer for
//   borrowed ones), empty/nullptr when FFmpeg returned NULL, never an error;
// - where FFmpeg takes the address of an object pointer, the wrapper takes the caller's holder,
//   which already shows what FFmpeg did when a failure comes back (a failed open leaves it empty);
// - releases empty the holder, and releasing an empty holder does nothing.
// Struct fields are read and written directly on the FFmpeg objects.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
}

#include "base/error.h"
#include "binding/av_error.h"
#include "binding/holders.h"

namespace binding {

using base::Result;

// The URL under which FFmpeg opens `path` as a plain local file: a name such as "http:x.wav",
// "concat:a|b" or "pipe:1" is then a file name, never a protocol.
inline std::string FileURL(std::string_view path) {
  std::string url = "file:";
  url += path;
  return url;
}

// ---- Format and output file (libavformat) ----

// Opens an input with the protocol whitelist "file": neither the name nor anything the input
// refers to (a playlist entry, say) can reach another protocol.
Result<int> AVFormatOpenInput(InputFormatPtr& input, const std::string& url);
inline Result<int> AVFormatFindStreamInfo(AVFormatContext* input) {
  return WrapErr(avformat_find_stream_info(input, nullptr));
}
inline Result<int> AVReadFrame(AVFormatContext* input, AVPacket* packet) {
  return WrapErr(av_read_frame(input, packet));
}
inline void AVFormatCloseInput(InputFormatPtr& input) { input.reset(); }
// The muxer FFmpeg picks for a file name, or NULL when the name maps to none.
inline const AVOutputFormat* AVGuessFormat(const std::string& filename) {
  return av_guess_format(nullptr, filename.c_str(), nullptr);
}
// With no `format`, FFmpeg picks the muxer from `filename` as AVGuessFormat does.
Result<int> AVFormatAllocOutputContext2(OutputFormatPtr& output, const std::string& filename,
                                        const AVOutputFormat* format = nullptr);
// 1 when `format` can store `codec`, 0 when it cannot, negative when it keeps no list to ask.
inline int AVFormatQueryCodec(const AVOutputFormat* format, AVCodecID codec) {
  return avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL);
}
inline AVStream* AVFormatNewStream(AVFormatContext* output) {
  return avformat_new_stream(output, nullptr);
}
Result<int> AVIOOpen(AVIOContext*& io, const std::string& url);
inline Result<int> AVFormatWriteHeader(AVFormatContext* output) {
  return WrapErr(avformat_write_header(output, nullptr));
}
inline Result<int> AVInterleavedWriteFrame(AVFormatContext* output, AVPacket* packet) {
  return WrapErr(av_interleaved_write_frame(output, packet));
}
inline Result<int> AVWriteTrailer(AVFormatContext* output) {
  return WrapErr(av_write_trailer(output));
}
// Closes an I/O context; clears nothing (the owner clears its pb field).
inline Result<int> AVIOClose(AVIOContext* io) { return WrapErr(avio_close(io)); }
inline void AVFormatFreeContext(OutputFormatPtr& output) { output.reset(); }

// ---- Codecs and packets (libavcodec) ----

inline const AVCodec* AVCodecFindDecoder(AVCodecID id) { return avcodec_find_decoder(id); }
inline const AVCodec* AVCodecFindEncoder(AVCodecID id) { return avcodec_find_encoder(id); }
inline const AVCodec* AVCodecFindEncoderByName(const std::string& name) {
  return avcodec_find_encoder_by_name(name.c_str());
}
inline CodecContextPtr AVCodecAllocContext3(const AVCodec* codec) {
  return CodecContextPtr(avcodec_alloc_context3(codec));
}
inline Result<int> AVCodecParametersToContext(AVCodecContext* ctx, const AVCodecParameters* par) {
  return WrapErr(avcodec_parameters_to_context(ctx, par));
}
inline Result<int> AVCodecParametersFromContext(AVCodecParameters* par, const AVCodecContext* ctx) {
  return WrapErr(avcodec_parameters_from_context(par, ctx));
}
// Opens a codec; with `options`, the dictionary afterwards holds only the entries the codec did
// not take (empty when it took them all).
Result<int> AVCodecOpen2(AVCodecContext* ctx, const AVCodec* codec, DictPtr* options = nullptr);
inline Result<int> AVCodecSendPacket(AVCodecContext* ctx, const AVPacket* packet) {
  return WrapErr(avcodec_send_packet(ctx, packet));
}
inline Result<int> AVCodecReceiveFrame(AVCodecContext* ctx, AVFrame* frame) {
  return WrapErr(avcodec_receive_frame(ctx, frame));
}
inline Result<int> AVCodecSendFrame(AVCodecContext* ctx, const AVFrame* frame) {
  return WrapErr(avcodec_send_frame(ctx, frame));
}
inline Result<int> AVCodecReceivePacket(AVCodecContext* ctx, AVPacket* packet) {
  return WrapErr(avcodec_receive_packet(ctx, packet));
}
inline void AVCodecFreeContext(CodecContextPtr& ctx) { ctx.reset(); }
// The sample rates an encoder takes, in the codec's own order; empty when it names none (it
// takes any). Reads the codec's list through the query that replaced the field where there is one.
std::span<const int> AVCodecSupportedSampleRates(const AVCodec* codec);
inline PacketPtr AVPacketAlloc() { return PacketPtr(av_packet_alloc()); }
inline void AVPacketUnref(AVPacket* packet) { av_packet_unref(packet); }
inline void AVPacketRescaleTs(AVPacket* packet, AVRational src, AVRational dst) {
  av_packet_rescale_ts(packet, src, dst);
}
inline void AVPacketFree(PacketPtr& packet) { packet.reset(); }

// ---- Frames, buffer references, channel layouts, rationals (libavutil) ----

inline FramePtr AVFrameAlloc() { return FramePtr(av_frame_alloc()); }
inline Result<int> AVFrameGetBuffer(AVFrame* frame) {
  return WrapErr(av_frame_get_buffer(frame, 0));
}
inline Result<int> AVFrameMakeWritable(AVFrame* frame) {
  return WrapErr(av_frame_make_writable(frame));
}
inline void AVFrameUnref(AVFrame* frame) { av_frame_unref(frame); }
inline void AVFrameFree(FramePtr& frame) { frame.reset(); }
inline BufferRefPtr AVBufferRef_(const AVBufferRef* ref) {
  return BufferRefPtr(av_buffer_ref(ref));
}
inline void AVBufferUnref(BufferRefPtr& ref) { ref.reset(); }
inline void AVChannelLayoutDefault(AVChannelLayout* layout, int channels) {
  av_channel_layout_default(layout, channels);
}
inline AVRational AVMakeQ(int num, int den) { return av_make_q(num, den); }
inline int64_t AVRescaleQRnd(int64_t value, AVRational from, AVRational to, AVRounding rnd) {
  return av_rescale_q_rnd(value, from, to, rnd);
}

// ---- Hardware devices and frames (libavutil) ----

// Opens a device of `type` on `device` (nullptr: FFmpeg's default device).
Result<int> AVHWDeviceCtxCreate(BufferRefPtr& device, AVHWDeviceType type, const char* deviceName);
inline BufferRefPtr AVHWFrameCtxAlloc(AVBufferRef* device) {
  return BufferRefPtr(av_hwframe_ctx_alloc(device));
}
inline Result<int> AVHWFrameCtxInit(AVBufferRef* frames) {
  return WrapErr(av_hwframe_ctx_init(frames));
}
inline Result<int> AVHWFrameGetBuffer(AVBufferRef* frames, AVFrame* frame) {
  return WrapErr(av_hwframe_get_buffer(frames, frame, 0));
}
inline Result<int> AVHWFrameTransferData(AVFrame* dst, const AVFrame* src) {
  return WrapErr(av_hwframe_transfer_data(dst, src, 0));
}
// The frames context inside a frames-context reference, for setting its fields.
inline AVHWFramesContext* ToAVHWFramesContext(AVBufferRef* frames) {
  return (frames == nullptr || frames->data == nullptr)
             ? nullptr
             : reinterpret_cast<AVHWFramesContext*>(frames->data);
}

// ---- Dictionaries, logging, memory, sample formats (libavutil) ----

// Sets key to value; the first entry creates the dictionary.
Result<int> AVDictSet(DictPtr& dict, const std::string& key, const std::string& value);
inline void AVDictFree(DictPtr& dict) { dict.reset(); }
inline Result<int> AVStrerror(int code, char* buf, size_t size) {
  return WrapErr(av_strerror(code, buf, size));
}
inline void AVLogSetLevel(int level) { av_log_set_level(level); }
inline int AVLogGetLevel() { return av_log_get_level(); }
inline void* AVMalloc(size_t size) { return av_malloc(size); }
inline void AVFree(void* p) { av_free(p); }
inline int AVSampleFmtIsPlanar(AVSampleFormat fmt) { return av_sample_fmt_is_planar(fmt); }

// ---- Resampler (libswresample) and audio FIFO (libavutil) ----

Result<int> SwrAllocSetOpts2(SwrPtr& swr, const AVChannelLayout* outLayout, AVSampleFormat outFmt,
                             int outRate, const AVChannelLayout* inLayout, AVSampleFormat inFmt,
                             int inRate);
inline Result<int> SwrInit(SwrContext* swr) { return WrapErr(swr_init(swr)); }
inline Result<int> SwrGetOutSamples(SwrContext* swr, int inSamples) {
  return WrapErr(swr_get_out_samples(swr, inSamples));
}
inline void SwrFree(SwrPtr& swr) { swr.reset(); }
inline AudioFifoPtr AVAudioFifoAlloc(AVSampleFormat fmt, int channels, int size) {
  return AudioFifoPtr(av_audio_fifo_alloc(fmt, channels, size));
}
inline Result<int> AVAudioFifoSize(AVAudioFifo* fifo) { return WrapErr(av_audio_fifo_size(fifo)); }
inline void AVAudioFifoFree(AudioFifoPtr& fifo) { fifo.reset(); }

// ---- Sample planes, FIFO transfers, resampling and the real FFT ----

// One pointer per sample plane (one per channel for planar formats, a single one for packed).
using PlaneList = std::span<uint8_t* const>;
using ConstPlaneList = std::span<const uint8_t* const>;

// Planes a buffer of `channels` channels in `fmt` has: the channel count if planar, else 1.
int SamplePlaneCount(int channels, AVSampleFormat fmt);

// Writes to / reads from the FIFO. Refuses (AVERROR_UNKNOWN, FFmpeg not called) a list holding
// fewer planes than `channels` and `fmt` need; FFmpeg itself uses the FIFO's own layout.
Result<int> AVAudioFifoWrite(AVAudioFifo* fifo, PlaneList planes, int nbSamples, int channels,
                             AVSampleFormat fmt);
Result<int> AVAudioFifoRead(AVAudioFifo* fifo, PlaneList planes, int nbSamples, int channels,
                            AVSampleFormat fmt);

// Converts `inCount` samples per channel; an empty input list with count 0 drains the resampler.
// Refuses (AVERROR_UNKNOWN) an empty resampler without calling FFmpeg.
Result<int> SwrConvert(SwrContext* swr, PlaneList out, int outCapacity, ConstPlaneList in,
                       int inCount);

struct SamplesAlloc {
  std::vector<uint8_t*> planes;  // all in one allocation that begins at planes[0]
  int lineSize = 0;
  Result<int> result = 0;
};
// Allocates a sample buffer; the planes come back also on failure (look at `result` first).
SamplesAlloc AVSamplesAlloc(int channels, int nbSamples, AVSampleFormat fmt, int align);
// Frees the one allocation behind the planes and empties the list; a second call does nothing.
void AVSamplesFreePlanes(std::vector<uint8_t*>& planes);

Result<int> AVTxInit(TxPtr& tx, av_tx_fn* fn, AVTXType type, int inverse, int length,
                     const void* scale, uint64_t flags);
// Runs the transform `fn` that AVTxInit handed back; stride is in bytes between input samples.
// Note: FFmpeg 5.1's real FFT never writes the imaginary part of the last (Nyquist) bin, so give it
// an output buffer zeroed once (av_mallocz); newer versions write 0 there.
inline void AVTxCall(av_tx_fn fn, AVTXContext* tx, void* out, void* in, ptrdiff_t stride) {
  fn(tx, out, in, stride);
}
inline void AVTxUninit(TxPtr& tx) { tx.reset(); }

}  // namespace binding
