/*
 * Lends the callers' holders, spans and vectors to FFmpeg functions that want raw pointers and
 * addresses of pointers. Where FFmpeg may create or replace an object behind a holder, a
 * detail::InOut stands in for the holder inside its own block, so it is gone before WrapErr turns
 * the return code into the result. The FIFO transfers check the plane list first and refuse a
 * short one without calling FFmpeg. AVSamplesAlloc and AVSamplesFreePlanes form a pair: the list
 * filled by the first is released by the second through its first pointer.
 */
#include "binding/binding.h"

namespace binding {

Result<int> AVFormatOpenInput(InputFormatPtr& input, const std::string& url) {
  // Only local files may be opened, also by demuxers that follow references inside the input
  // (playlists, concat lists), so an audio file can never make the program fetch a URL.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int rc = 0;
  {
    detail::InOut cell(input);
    rc = avformat_open_input(cell.Cell(), url.c_str(), nullptr, &options);
  }
  // FFmpeg hands back a dictionary of the entries it did not take, so it is freed here on success
  // and failure alike.
  av_dict_free(&options);
  return WrapErr(rc);
}

Result<int> AVFormatAllocOutputContext2(OutputFormatPtr& output, const std::string& filename,
                                        const AVOutputFormat* format) {
  int rc = 0;
  {
    detail::InOut cell(output);
    rc = avformat_alloc_output_context2(cell.Cell(), format, nullptr, filename.c_str());
  }
  return WrapErr(rc);
}

Result<int> AVIOOpen(AVIOContext*& io, const std::string& url) {
  AVIOContext* cell = io;
  const int rc = avio_open(&cell, url.c_str(), AVIO_FLAG_WRITE);
  // FFmpeg writes to the local cell, and the caller's pointer changes only if that value did. A
  // context already in io is not closed here.
  if (cell != io) io = cell;
  return WrapErr(rc);
}

Result<int> AVCodecOpen2(AVCodecContext* ctx, const AVCodec* codec, DictPtr* options) {
  // Without a holder there is nothing to lend, so FFmpeg gets NULL and reports no leftover
  // entries.
  if (options == nullptr) return WrapErr(avcodec_open2(ctx, codec, nullptr));
  int rc = 0;
  {
    detail::InOut cell(*options);
    rc = avcodec_open2(ctx, codec, cell.Cell());
  }
  return WrapErr(rc);
}

std::span<const int> AVCodecSupportedSampleRates(const AVCodec* codec) {
  if (codec == nullptr) return {};
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
  const void* rates = nullptr;
  int count = 0;
  // A failed query, a NULL list and a count of zero all give an empty span, so callers cannot tell
  // them apart.
  if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_SAMPLE_RATE, 0, &rates, &count) <
          0 ||
      rates == nullptr || count <= 0) {
    return {};
  }
  return {static_cast<const int*>(rates), static_cast<size_t>(count)};
#else
  const int* rates = codec->supported_samplerates;
  if (rates == nullptr) return {};
  // The list ends with a 0 that the span leaves out: {48000, 44100, 0} gives two rates. The span
  // borrows the codec's own array.
  size_t count = 0;
  while (rates[count] != 0) ++count;
  return {rates, count};
#endif
}

Result<int> AVHWDeviceCtxCreate(BufferRefPtr& device, AVHWDeviceType type, const char* deviceName) {
  int rc = 0;
  {
    detail::InOut cell(device);
    rc = av_hwdevice_ctx_create(cell.Cell(), type, deviceName, nullptr, 0);
  }
  return WrapErr(rc);
}

Result<int> AVDictSet(DictPtr& dict, const std::string& key, const std::string& value) {
  int rc = 0;
  {
    detail::InOut cell(dict);
    rc = av_dict_set(cell.Cell(), key.c_str(), value.c_str(), 0);
  }
  return WrapErr(rc);
}

Result<int> SwrAllocSetOpts2(SwrPtr& swr, const AVChannelLayout* outLayout, AVSampleFormat outFmt,
                             int outRate, const AVChannelLayout* inLayout, AVSampleFormat inFmt,
                             int inRate) {
  int rc = 0;
  {
    detail::InOut cell(swr);
    // Older FFmpeg takes the layouts as non-const pointers; they are only read.
    rc = swr_alloc_set_opts2(cell.Cell(), const_cast<AVChannelLayout*>(outLayout), outFmt, outRate,
                             const_cast<AVChannelLayout*>(inLayout), inFmt, inRate, 0, nullptr);
  }
  return WrapErr(rc);
}

int SamplePlaneCount(int channels, AVSampleFormat fmt) {
  return av_sample_fmt_is_planar(fmt) != 0 ? channels : 1;
}

namespace {
bool tooFewPlanes(PlaneList planes, int channels, AVSampleFormat fmt) {
  // With planar stereo one plane is refused (1 < 2), with packed stereo it is enough (1 < 1 is
  // false). Extra planes pass.
  return static_cast<int64_t>(planes.size()) < SamplePlaneCount(channels, fmt);
}
// FFmpeg 5.1 declares the table as void**; it only reads the pointers.
void** planeTable(PlaneList planes) {
  return reinterpret_cast<void**>(const_cast<uint8_t**>(planes.data()));
}
}  // namespace

Result<int> AVAudioFifoWrite(AVAudioFifo* fifo, PlaneList planes, int nbSamples, int channels,
                             AVSampleFormat fmt) {
  if (tooFewPlanes(planes, channels, fmt)) return base::Fail(AVError(kAVErrorUnknown));
  // The span's storage is already the contiguous pointer table FFmpeg wants.
  return WrapErr(av_audio_fifo_write(fifo, planeTable(planes), nbSamples));
}

Result<int> AVAudioFifoRead(AVAudioFifo* fifo, PlaneList planes, int nbSamples, int channels,
                            AVSampleFormat fmt) {
  if (tooFewPlanes(planes, channels, fmt)) return base::Fail(AVError(kAVErrorUnknown));
  return WrapErr(av_audio_fifo_read(fifo, planeTable(planes), nbSamples));
}

Result<int> SwrConvert(SwrContext* swr, PlaneList out, int outCapacity, ConstPlaneList in,
                       int inCount) {
  if (swr == nullptr) return base::Fail(AVError(kAVErrorUnknown));
  // An empty span may still carry a non-null data pointer, so NULL is passed explicitly; a NULL
  // input is what makes FFmpeg drain.
  uint8_t** outTable = out.empty() ? nullptr : const_cast<uint8_t**>(out.data());
  const uint8_t** inTable = in.empty() ? nullptr : const_cast<const uint8_t**>(in.data());
  return WrapErr(swr_convert(swr, outTable, outCapacity, inTable, inCount));
}

SamplesAlloc AVSamplesAlloc(int channels, int nbSamples, AVSampleFormat fmt, int align) {
  SamplesAlloc out;
  const int count = SamplePlaneCount(channels, fmt);
  // FFmpeg writes one pointer per plane, so the list must have its full size before the call. A
  // negative count cast to size_t would ask for a huge vector, hence the check.
  if (count > 0) out.planes.assign(static_cast<size_t>(count), nullptr);
  const int rc = av_samples_alloc(out.planes.empty() ? nullptr : out.planes.data(), &out.lineSize,
                                  channels, nbSamples, fmt, align);
  out.result = WrapErr(rc);
  return out;
}

void AVSamplesFreePlanes(std::vector<uint8_t*>& planes) {
  // The other planes point into the same allocation, so only the first may be freed.
  if (!planes.empty() && planes.front() != nullptr) av_free(planes.front());
  planes.clear();
}

Result<int> AVTxInit(TxPtr& tx, av_tx_fn* fn, AVTXType type, int inverse, int length,
                     const void* scale, uint64_t flags) {
  int rc = 0;
  {
    detail::InOut cell(tx);
    rc = av_tx_init(cell.Cell(), fn, type, inverse, length, scale, flags);
  }
  return WrapErr(rc);
}

}  // namespace binding
