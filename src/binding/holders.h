#pragma once

// RAII holders for every FFmpeg object the program owns: each is a std::unique_ptr whose deleter
// is FFmpeg's own release function, so an object is released exactly once and the holder is empty
// afterwards. Releasing an empty holder does nothing.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
}

namespace binding {

namespace detail {
struct InputFormatClose {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct OutputFormatFree {
  void operator()(AVFormatContext* p) const { avformat_free_context(p); }
};
struct CodecContextFree {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFree {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct BufferUnref {
  void operator()(AVBufferRef* p) const { av_buffer_unref(&p); }
};
struct DictFree {
  void operator()(AVDictionary* p) const { av_dict_free(&p); }
};
struct SwrFree {
  void operator()(SwrContext* p) const { swr_free(&p); }
};
struct TxUninit {
  void operator()(AVTXContext* p) const { av_tx_uninit(&p); }
};
struct AudioFifoFree {
  void operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); }
};
struct AVFreeDeleter {
  void operator()(void* p) const { av_free(p); }
};
}  // namespace detail

// An opened input (avformat_open_input); released with avformat_close_input.
using InputFormatPtr = std::unique_ptr<AVFormatContext, detail::InputFormatClose>;
// An output muxer context (avformat_alloc_output_context2); released with avformat_free_context.
// Its I/O context (pb) is closed separately by its owner with AVIOClose.
using OutputFormatPtr = std::unique_ptr<AVFormatContext, detail::OutputFormatFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, detail::CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, detail::FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, detail::PacketFree>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, detail::BufferUnref>;
using DictPtr = std::unique_ptr<AVDictionary, detail::DictFree>;
using SwrPtr = std::unique_ptr<SwrContext, detail::SwrFree>;
using TxPtr = std::unique_ptr<AVTXContext, detail::TxUninit>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, detail::AudioFifoFree>;
// Memory from av_malloc.
template <class T>
using AVMemPtr = std::unique_ptr<T, detail::AVFreeDeleter>;

namespace detail {
// Hands FFmpeg the address of a cell holding the holder's pointer; afterwards, if FFmpeg put a
// different pointer in the cell, the holder takes it over without releasing the old one (FFmpeg
// already did, or moved it). So the holder shows what FFmpeg did before any error is returned.
template <class T, class D>
class InOut {
 public:
  explicit InOut(std::unique_ptr<T, D>& holder) : holder_(holder), cell_(holder.get()) {}
  ~InOut() {
    if (cell_ != holder_.get()) {
      (void)holder_.release();
      holder_.reset(cell_);
    }
  }
  InOut(const InOut&) = delete;
  InOut& operator=(const InOut&) = delete;
  T** operator&() { return &cell_; }
  T** Cell() { return &cell_; }

 private:
  std::unique_ptr<T, D>& holder_;
  T* cell_;
};
}  // namespace detail

}  // namespace binding
