#pragma once

// Bridges through which FFmpeg can call back into the program: custom I/O, a release hook for
// buffers handed to FFmpeg, the get_format hook and log forwarding. A run arms none of them;
// they exist for embedding FFmpeg I/O and diagnostics in other tools built on this binding.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avio.h>
#include <libavutil/buffer.h>
}

#include "binding/holders.h"

namespace binding {

// ---- Custom I/O ----

struct AVIOCallbacks {
  std::function<int(std::span<uint8_t>)> read;         // bytes read; 0 means end of stream
  std::function<int(std::span<const uint8_t>)> write;  // bytes written
  std::function<int64_t(int64_t offset, int whence)> seek;
};

namespace detail {
struct CustomIOFree {
  void operator()(AVIOContext* ctx) const;
};
}  // namespace detail

// An I/O context over `callbacks` (which must outlive it); its buffer is released with it.
using CustomIOPtr = std::unique_ptr<AVIOContext, detail::CustomIOFree>;
CustomIOPtr NewCustomIO(size_t bufferSize, bool writable, AVIOCallbacks* callbacks);

// The entry points FFmpeg calls through the context (exposed for tests).
int AVIOReadPacket(void* opaque, uint8_t* buf, int size);
int AVIOWritePacket(void* opaque, const uint8_t* buf, int size);
int64_t AVIOSeek(void* opaque, int64_t offset, int whence);

// ---- Buffers with a release hook ----

using AVBufferFreeFunc = std::function<void(void* opaque, uint8_t* data)>;

// Wraps `data` in a buffer reference; `free` runs once, with `opaque` and `data`, when the last
// reference goes. An empty holder when FFmpeg could not allocate the reference (the hook then
// never runs and `data` stays the caller's).
BufferRefPtr AVBufferCreate(uint8_t* data, size_t size, AVBufferFreeFunc free, void* opaque,
                            int flags = 0);

// ---- get_format ----

using GetFormatFunc = std::function<AVPixelFormat(AVCodecContext*, std::span<const AVPixelFormat>)>;

void RegisterGetFormat(AVCodecContext* ctx, GetFormatFunc fn);
void UnregisterGetFormat(AVCodecContext* ctx);
// Points the codec context's get_format at the registry, or clears it.
void SetGetFormat(AVCodecContext* ctx);
void ClearGetFormat(AVCodecContext* ctx);
// The hook itself: the registered choice, else the first offered format (NONE for an empty list).
AVPixelFormat GetFormat(AVCodecContext* ctx, const AVPixelFormat* offered);

// ---- Log forwarding ----

using LogHandler = std::function<void(void* logCtx, int level, std::string_view message)>;

// Sets (or, with an empty function, clears) the one process-wide handler.
void SetLogHandler(LogHandler handler);
// Makes FFmpeg send its log lines through the handler.
void InstallLogCallback();
// FFmpeg's log callback: levels keep their sign when negative and lose flag bits otherwise;
// lines above FFmpeg's current level are dropped; the rest go, formatted, to the handler.
void LogCallback(void* logCtx, int level, const char* format, va_list args);

}  // namespace binding
