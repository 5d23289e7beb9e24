/*
 * Lets C++ callables serve as FFmpeg's C callbacks for custom I/O, buffer release, pixel format
 * choice and logging. I/O and buffers carry their state through the opaque pointer FFmpeg passes
 * back, while format choice looks its function up in a registry keyed by codec context and logging
 * reads one process-wide slot. Storing a function and hooking FFmpeg up are separate steps for the
 * last two: RegisterGetFormat goes with SetGetFormat, SetLogHandler with InstallLogCallback.
 */
#include "binding/bridges.h"

extern "C" {
#include <libavutil/bprint.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace binding {

// ---- Custom I/O ----

namespace detail {
void CustomIOFree::operator()(AVIOContext* ctx) const {
  if (ctx == nullptr) return;
  // avio_context_free does not free the buffer. It is taken from the context because FFmpeg may
  // have replaced the one it was given.
  av_freep(&ctx->buffer);
  avio_context_free(&ctx);
}
}  // namespace detail

int AVIOReadPacket(void* opaque, uint8_t* buf, int size) {
  auto* cb = static_cast<AVIOCallbacks*>(opaque);
  if (cb == nullptr || !cb->read) return AVERROR_EOF;
  // A negative size becomes an empty span; cast directly to size_t it would turn into a huge
  // length.
  const int n = cb->read(std::span<uint8_t>(buf, static_cast<size_t>(size > 0 ? size : 0)));
  // The callback says "end of data" with 0, but FFmpeg wants AVERROR_EOF for that. Negative codes
  // pass through.
  return n == 0 ? AVERROR_EOF : n;
}

int AVIOWritePacket(void* opaque, const uint8_t* buf, int size) {
  auto* cb = static_cast<AVIOCallbacks*>(opaque);
  if (cb == nullptr || !cb->write) return AVERROR_EOF;
  return cb->write(std::span<const uint8_t>(buf, static_cast<size_t>(size > 0 ? size : 0)));
}

int64_t AVIOSeek(void* opaque, int64_t offset, int whence) {
  auto* cb = static_cast<AVIOCallbacks*>(opaque);
  if (cb == nullptr || !cb->seek) return AVERROR_EOF;
  return cb->seek(offset, whence);
}

namespace {
// FFmpeg's write callback lost its const in some versions.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeThunk(void* opaque, const uint8_t* buf, int size) {
  return AVIOWritePacket(opaque, buf, size);
}
#else
int writeThunk(void* opaque, uint8_t* buf, int size) { return AVIOWritePacket(opaque, buf, size); }
#endif
}  // namespace

CustomIOPtr NewCustomIO(size_t bufferSize, bool writable, AVIOCallbacks* callbacks) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
  if (buffer == nullptr) return nullptr;
  const bool hasRead = callbacks != nullptr && callbacks->read;
  const bool hasWrite = callbacks != nullptr && callbacks->write;
  const bool hasSeek = callbacks != nullptr && callbacks->seek;
  // FFmpeg keeps the callbacks pointer as opaque, so the object must outlive the context. Which
  // thunks are installed is settled here: a seek function added later would not be used.
  AVIOContext* ctx =
      avio_alloc_context(buffer, static_cast<int>(bufferSize), writable ? 1 : 0, callbacks,
                         hasRead ? &AVIOReadPacket : nullptr, hasWrite ? &writeThunk : nullptr,
                         hasSeek ? &AVIOSeek : nullptr);
  if (ctx == nullptr) {
    // A failed allocation does not take over the buffer, so it is still ours to free.
    av_free(buffer);
    return nullptr;
  }
  return CustomIOPtr(ctx);
}

// ---- Buffers with a release hook ----

namespace {
struct BufferFreeReg {
  AVBufferFreeFunc free;
  void* opaque;
};

void bufferFreeThunk(void* opaque, uint8_t* data) {
  // Taking ownership here deletes the registration once the release hook has returned.
  std::unique_ptr<BufferFreeReg> reg(static_cast<BufferFreeReg*>(opaque));
  if (reg->free) reg->free(reg->opaque, data);
}
}  // namespace

BufferRefPtr AVBufferCreate(uint8_t* data, size_t size, AVBufferFreeFunc free, void* opaque,
                            int flags) {
  auto reg = std::make_unique<BufferFreeReg>(BufferFreeReg{std::move(free), opaque});
  AVBufferRef* ref = av_buffer_create(data, size, &bufferFreeThunk, reg.get(), flags);
  // On failure FFmpeg leaves data alone and never calls the thunk: reg frees the registration and
  // the caller still owns data.
  if (ref == nullptr) return nullptr;
  (void)reg.release();  // now owned by the buffer, freed by the thunk
  return BufferRefPtr(ref);
}

// ---- get_format ----

namespace {
struct GetFormatRegistry {
  std::shared_mutex mu;
  std::map<const AVCodecContext*, GetFormatFunc> regs;
};

GetFormatRegistry& registry() {
  static GetFormatRegistry r;
  return r;
}

enum AVPixelFormat getFormatThunk(AVCodecContext* ctx, const enum AVPixelFormat* offered) {
  return GetFormat(ctx, offered);
}
}  // namespace

void RegisterGetFormat(AVCodecContext* ctx, GetFormatFunc fn) {
  std::unique_lock lock(registry().mu);
  registry().regs[ctx] = std::move(fn);
}

void UnregisterGetFormat(AVCodecContext* ctx) {
  std::unique_lock lock(registry().mu);
  // Entries are keyed by address, so one left behind would apply to a later context allocated at
  // the same place.
  registry().regs.erase(ctx);
}

void SetGetFormat(AVCodecContext* ctx) { ctx->get_format = &getFormatThunk; }
void ClearGetFormat(AVCodecContext* ctx) { ctx->get_format = nullptr; }

AVPixelFormat GetFormat(AVCodecContext* ctx, const AVPixelFormat* offered) {
  GetFormatFunc fn;
  {
    std::shared_lock lock(registry().mu);
    // The function is copied out and called after the lock is released, so it may itself register
    // or unregister without deadlocking.
    if (auto it = registry().regs.find(ctx); it != registry().regs.end()) fn = it->second;
  }
  if (offered == nullptr) return AV_PIX_FMT_NONE;
  if (!fn) return offered[0];
  // The list ends with AV_PIX_FMT_NONE, which the span leaves out: two formats and the terminator
  // give n = 2.
  size_t n = 0;
  while (offered[n] != AV_PIX_FMT_NONE) ++n;
  return fn(ctx, std::span<const AVPixelFormat>(offered, n));
}

// ---- Log forwarding ----

namespace {
std::atomic<std::shared_ptr<const LogHandler>>& logSlot() {
  static std::atomic<std::shared_ptr<const LogHandler>> slot;
  return slot;
}

void logThunk(void* ctx, int level, const char* format, va_list args) {
  LogCallback(ctx, level, format, args);
}
}  // namespace

void SetLogHandler(LogHandler handler) {
  logSlot().store(handler ? std::make_shared<const LogHandler>(std::move(handler)) : nullptr);
}

void InstallLogCallback() { av_log_set_callback(&logThunk); }

void LogCallback(void* logCtx, int level, const char* format, va_list args) {
  // The bits above the low byte carry a colour hint: 0x10020 becomes 0x20 = 32, AV_LOG_INFO.
  // Negative levels stay as they are, since masking would turn -8 into 248.
  if (level >= 0) level &= 0xff;
  // A custom callback receives messages of every level, so the filter has to be applied here.
  if (level > av_log_get_level()) return;
  AVBPrint bp;
  av_bprint_init(&bp, 0, AV_BPRINT_SIZE_UNLIMITED);
  va_list copy;
  // Formatting uses up a va_list, so it works on a copy and the caller's args stay usable.
  va_copy(copy, args);
  av_vbprintf(&bp, format, copy);
  va_end(copy);
  char* text = nullptr;
  if (av_bprint_finalize(&bp, &text) < 0 || text == nullptr) return;
  // The loaded pointer keeps the handler alive through the call, even if another thread replaces
  // it meanwhile.
  if (auto handler = logSlot().load(); handler && *handler) (*handler)(logCtx, level, text);
  av_freep(&text);
}

}  // namespace binding
