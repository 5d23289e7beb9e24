#include "renderer/thumbnail.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "base/unique_fd.h"
#include "base/video_format.h"
#include "renderer/bands.h"
#include "renderer/builtin_files.h"
#include "renderer/frame.h"
#include "renderer/picture.h"
#include "renderer/png.h"

namespace renderer {
namespace {

constexpr const char* kThumbnailAsset = "assets/thumb.png";
constexpr const char* kBoldFontAsset = "assets/Manrope-Bold.ttf";
constexpr double kRotation = -0.05235987755982989;  // −3°: the right end of each line rises

// The length of the white-space character at the start of `s` (Unicode White_Space), else 0.
size_t spaceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  const unsigned c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // U+0085 and U+00A0, the white space that UTF-8 writes in two bytes.
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  // Decodes a three-byte sequence; the size check above keeps b(1) and b(2) in range, and the next
  // line rejects bytes that do not have that form. E3 80 80 gives 3 << 12 = 0x3000.
  const unsigned cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if ((c & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
  const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

// Splits at runs of white space, so no word is empty. The views point into `s`, which must outlive
// them.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    if (size_t n = spaceLength(s.substr(i)); n > 0) {
      i += n;
      continue;
    }
    // Going on byte by byte cannot cut a character in two: spaceLength gives 0 for UTF-8
    // continuation bytes (0x80 to 0xBF).
    const size_t start = i;
    while (i < s.size() && spaceLength(s.substr(i)) == 0) ++i;
    words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::string join(std::span<const std::string_view> words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

// Ink height in whole pixels, rounded up: MinY = -2000 and MaxY = 10 give (2010 + 63) >> 6 = 32. A
// box without ink gives 0.
int32_t lineHeight(const TextBounds& b) { return (b.MaxY - b.MinY + 63) >> 6; }

// A 26.6 value's ceiling in whole pixels (arithmetic shift, also for negative values).
int64_t ceil26(int32_t v) { return (static_cast<int64_t>(v) + 63) >> 6; }

}  // namespace

base::Result<Image> loadThumbnailBackground(const config::RuntimeConfig& cfg) {
  auto picture = LoadPicture(cfg.GetThumbnailImagePath(), kThumbnailAsset);
  if (!picture) return base::Fail(picture.error());
  if (picture->Width() == base::kVideoWidth && picture->Height() == base::kVideoHeight) {
    return std::move(*picture);
  }
  Image img = Image::New(base::kVideoWidth, base::kVideoHeight);
  ScaleOnto(img, *picture, ScaleFilter::kTent, PIXMAN_OP_SRC);
  return img;
}

std::pair<std::string, std::string> splitTitle(std::string_view title) {
  const std::vector<std::string_view> words = fields(title);
  if (words.empty()) return {};
  if (words.size() == 1) return {std::string(words[0]), std::string()};
  const size_t half = words.size() / 2;
  return {join(std::span(words).first(half)), join(std::span(words).subspan(half))};
}

// Tries 150, 148 and so on down to 12 and returns the first size that fits, which is the largest.
// 10 is the fallback and is not measured, so at that size the text may be wider than the picture.
// The lines are measured upright, before the tilt.
double findOptimalFontSize(const Font& font, std::string_view line1, std::string_view line2) {
  for (double size = 150; size > 10; size -= 2) {
    auto face = Face::New(font, size, Hinting::kNone);
    if (!face) continue;
    const auto [w1, box1] = measureTextBounds(*face, line1);
    const auto [w2, box2] = measureTextBounds(*face, line2);
    face->Close();
    // Half the font size stands for the gap between the lines, and 30 for the space above them:
    // size 100 with ink heights 70 and 90 gives 50 + 70 + 90 + 30 = 240, within 360.
    const int64_t block =
        static_cast<int64_t>(std::floor(0.5 * size)) + lineHeight(box1) + lineHeight(box2) + 30;
    if (w1 <= 1220 && w2 <= 1220 && block <= 360) return size;
  }
  return 10;
}

Color getThumbnailTextColor(const config::RuntimeConfig& cfg) {
  const config::RGB c = cfg.GetTextColor();
  return {c.R, c.G, c.B, 255};
}

void drawCenteredLineOnTemp(Image& canvas, const Face& face, std::string_view text,
                            int64_t canvasWidth, int64_t baseline, const config::RuntimeConfig& cfg,
                            int64_t originX, int64_t originY) {
  if (text.empty()) return;
  const Color color = getThumbnailTextColor(cfg);
  const ShapedText shaped = ShapeText(face, text);
  // Centres on the whole canvas first, then moves into the window: width 1500, text 800 and
  // originX 100 give 350 - 100 = 250.
  const int64_t penX = (canvasWidth - shaped.width) / 2 - originX;
  const int64_t penY = baseline - originY;
  // The pen is passed in 26.6 units, hence the factor 64.
  TextOverlay::Render(face, shaped, penX * 64, penY * 64, color, 0, 0, canvas.Width(),
                      canvas.Height())
      .DrawOnto(canvas);
}

void drawThumbnailText(Image& background, const Face& face, std::string_view line1,
                       std::string_view line2, const config::RuntimeConfig& cfg) {
  const auto [w1, box1] = measureTextBounds(face, line1);
  const auto [w2, box2] = measureTextBounds(face, line2);
  const int64_t h1 = lineHeight(box1);
  const int64_t h2 = lineHeight(box2);
  const int64_t gap = static_cast<int64_t>((face.Height() / 64.0) * 0.5);
  const int64_t T = h1 + gap + h2;
  const int64_t D = static_cast<int64_t>(1.5 * static_cast<double>(T + std::max(w1, w2)));
  if (D <= 0) return;
  const int64_t top = D / 2 - T / 2;
  const double c = std::cos(kRotation);
  const double s = std::sin(kRotation);
  const double e = static_cast<double>(D) * 0.5;
  const int64_t X = (base::kVideoWidth - D) / 2;
  const int64_t Y =
      static_cast<int64_t>(30.0 - ((static_cast<double>(top) - e) * c + (w1 * 0.5) * s + e));

  // Only the part of the rotated D×D canvas that lands on the picture matters. A long title can
  // make D huge (its square would not fit in memory), so just that window of the canvas, plus
  // a margin for interpolation, is drawn.
  const int64_t rx0 = std::max<int64_t>(0, -X);
  const int64_t ry0 = std::max<int64_t>(0, -Y);
  const int64_t rx1 = std::min<int64_t>(D, background.Width() - X);
  const int64_t ry1 = std::min<int64_t>(D, background.Height() - Y);
  if (rx1 <= rx0 || ry1 <= ry0) return;
  // Rotated → canvas coordinates: the inverse rotation about (e, e).
  const auto toCanvas = [&](double x, double y) {
    return std::pair{c * (x - e) + s * (y - e) + e, -s * (x - e) + c * (y - e) + e};
  };
  double cx0 = 1e300, cy0 = 1e300, cx1 = -1e300, cy1 = -1e300;
  for (const auto& [px, py] :
       {std::pair<int64_t, int64_t>{rx0, ry0}, {rx1, ry0}, {rx0, ry1}, {rx1, ry1}}) {
    const auto [qx, qy] = toCanvas(static_cast<double>(px), static_cast<double>(py));
    cx0 = std::min(cx0, qx);
    cy0 = std::min(cy0, qy);
    cx1 = std::max(cx1, qx);
    cy1 = std::max(cy1, qy);
  }
  const int64_t ox0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(cx0)) - 2);
  const int64_t oy0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(cy0)) - 2);
  const int64_t ox1 = std::min<int64_t>(D, static_cast<int64_t>(std::ceil(cx1)) + 2);
  const int64_t oy1 = std::min<int64_t>(D, static_cast<int64_t>(std::ceil(cy1)) + 2);
  if (ox1 <= ox0 || oy1 <= oy0) return;

  Image canvas = Image::New(static_cast<int>(ox1 - ox0), static_cast<int>(oy1 - oy0));
  drawCenteredLineOnTemp(canvas, face, line1, D, top - ceil26(box1.MinY), cfg, ox0, oy0);
  drawCenteredLineOnTemp(canvas, face, line2, D, top + h1 + gap - ceil26(box2.MinY), cfg, ox0, oy0);

  // pixman maps destination to source: background pixel → rotated-canvas pixel → canvas window.
  pixman_f_transform_t f;
  pixman_f_transform_init_identity(&f);
  f.m[0][0] = c;
  f.m[0][1] = s;
  f.m[0][2] = e - c * e - s * e - static_cast<double>(ox0);
  f.m[1][0] = -s;
  f.m[1][1] = c;
  f.m[1][2] = e + s * e - c * e - static_cast<double>(oy0);
  pixman_transform_t t;
  pixman_transform_from_pixman_f_transform(&t, &f);
  // Every picture pixel is sampled through the transform on its own: bands of rows give the
  // same bytes as one composite.
  ForEachRowBand(static_cast<int>(ry1 - ry0), [&](int b0, int b1) noexcept {
    const PixmanImagePtr src = PixmanView(canvas);
    const PixmanImagePtr dst = PixmanView(background);
    if (!src || !dst) return;
    pixman_image_set_transform(src.get(), &t);
    pixman_image_set_filter(src.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_OVER, src.get(), nullptr, dst.get(), static_cast<int>(rx0),
                             static_cast<int>(ry0) + b0, 0, 0, static_cast<int>(X + rx0),
                             static_cast<int>(Y + ry0) + b0, static_cast<int>(rx1 - rx0), b1 - b0);
  });
}

namespace {

// The file a save replaces: `path` itself, or the file a chain of symbolic links at `path` ends
// at (which need not exist yet), so that the link stays a link, as a write through it would
// leave it.
base::Result<std::string> linkTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A path that cannot be examined is left to the open, which reports it.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return base::Fail(base::ErrnoError(errno, "open {}", path));
    if (static_cast<size_t>(n) == link.size()) continue;  // grew meanwhile: read it again
    link.resize(static_cast<size_t>(n));
    if (link.starts_with('/')) {
      target = std::move(link);
    } else {
      const size_t slash = target.rfind('/');
      target = slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
  }
  return base::Fail(base::ErrnoError(ELOOP, "open {}", path));
}

// A name beside `target` for the file being written: ".NAME.XXXXXX.tmp" in the same directory,
// so that the rename stays on one file system. A long NAME is cut so the name still fits.
std::string temporaryName(const std::string& target, std::mt19937_64& rng) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.size() > 200) name.resize(200);
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string tag(6, '\0');
  for (char& c : tag) c = kLetters[rng() % kLetters.size()];
  return dir + "." + name + "." + tag + ".tmp";
}

// Holds back, on the calling thread, the signals that would end the process while the
// temporary file exists; any that arrive act once the mask is restored, when the directory
// holds the old file or the whole new one. The save runs before the run starts its other
// threads, so no other thread can take them meanwhile.
class terminatingSignalsHeld {
 public:
  terminatingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                          SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF}) {
      sigaddset(&held, sig);
    }
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~terminatingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  terminatingSignalsHeld(const terminatingSignalsHeld&) = delete;
  terminatingSignalsHeld& operator=(const terminatingSignalsHeld&) = delete;

  // A write past the file-size limit fails with EFBIG and raises SIGXFSZ, which would end the
  // process once released; the failure is reported instead, so the signal is taken here.
  void takeFileSizeSignal() const {
    if (sigismember(&saved_, SIGXFSZ) == 1) return;  // the caller holds it for reasons of its own
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    const timespec now{};
    while (sigtimedwait(&only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t saved_{};
};

base::Status writeAll(int fd, std::span<const uint8_t> bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::ErrnoError(errno, "write {}", path));
    done += static_cast<size_t>(n);
  }
  return base::Ok();
}

int openFile(const SaveCalls& calls, const char* path, int flags, mode_t mode) {
  return calls.open != nullptr ? calls.open(path, flags, mode) : ::open(path, flags, mode);
}

// Makes sure the file system has room for `size` bytes of `fd` (a regular file of `oldSize`
// bytes) before any of its bytes change: a full disk, a quota or a file-size limit then fails
// here. Where the file system cannot reserve space, the part past the old end is written with
// zeros instead (and synced, so that a network file system says now whether it took them);
// the old bytes are assumed to be allocated already, as a file written front to back is. On
// failure the file is cut back to its old length, so that it holds just its old bytes.
base::Status reserveSpace(int fd, off_t oldSize, off_t size, const std::string& path,
                          const SaveCalls& calls) {
  const auto allocate = calls.fallocate != nullptr ? calls.fallocate : ::fallocate;
  int rc = 0;
  do {
    rc = size > 0 ? allocate(fd, 0, 0, size) : 0;
  } while (rc != 0 && errno == EINTR);
  int err = rc != 0 ? errno : 0;
  if (err == EOPNOTSUPP || err == ENOSYS) {
    err = 0;
    static constexpr std::array<uint8_t, 65536> kZeros{};
    for (off_t at = oldSize; at < size && err == 0;) {
      const size_t n = static_cast<size_t>(std::min<off_t>(size - at, kZeros.size()));
      const ssize_t wrote = ::pwrite(fd, kZeros.data(), n, at);
      if (wrote > 0) {
        at += wrote;
      } else if (wrote == 0 || errno != EINTR) {
        err = wrote == 0 ? EIO : errno;  // a file that takes nothing would loop for ever
      }
    }
    if (err == 0 && size > oldSize && ::fdatasync(fd) != 0) err = errno;
  }
  if (err == 0) return base::Ok();
  while (::ftruncate(fd, oldSize) != 0 && errno == EINTR) {
  }
  return base::Fail(base::ErrnoError(err, "write {}", path));
}

// Writes into what is at `path` in place. A regular file gets its new size reserved first, so
// that a failure that can be foreseen leaves its old bytes; a device or a pipe is just written.
base::Status writeInPlace(std::span<const uint8_t> png, const std::string& path,
                          const SaveCalls& calls) {
  base::UniqueFd f(openFile(calls, path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666),
                   calls.close);
  if (!f.Valid()) return base::Fail(base::ErrnoError(errno, "open {}", path));
  struct stat st {};
  if (::fstat(f.Get(), &st) != 0) return base::Fail(base::ErrnoError(errno, "open {}", path));
  const auto size = static_cast<off_t>(png.size());
  if (S_ISREG(st.st_mode)) {
    if (auto reserved = reserveSpace(f.Get(), st.st_size, size, path, calls); !reserved) {
      return reserved;
    }
  }
  if (auto written = writeAll(f.Get(), png, path); !written) return written;
  if (S_ISREG(st.st_mode) && st.st_size > size && ::ftruncate(f.Get(), size) != 0) {
    return base::Fail(base::ErrnoError(errno, "write {}", path));
  }
  return f.Close(fmt::format("close {}", path));
}

// Writes a temporary file beside `target` and renames it over `target` once it is whole and
// closed; on any failure the temporary file is removed and `target` is as it was. `existing`
// is what stat said of `target` when it is there. Failures name `path`, the name the caller
// gave.
base::Status replaceWhole(std::span<const uint8_t> png, const std::string& path,
                          const std::string& target, const std::optional<struct stat>& existing,
                          const SaveCalls& calls) {
  // Only a fresh name is needed, not a secret one: O_EXCL settles any clash.
  std::mt19937_64 rng(
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<uint64_t>(::getpid()) << 32));
  const terminatingSignalsHeld held;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = temporaryName(target, rng);
    fd = openFile(calls, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  const auto reported = [&held](base::Status st) {
    if (const auto* sys = st ? nullptr : base::As<base::ErrnoErrorNode>(st.error());
        sys != nullptr && sys->Errno() == EFBIG) {
      held.takeFileSizeSignal();
    }
    return st;
  };
  if (fd < 0) {
    // A file the user may write in a directory the user may not: only a write into it can
    // replace it. The picture is encoded already, so that write is short, and no signal cuts
    // it.
    if (existing && (errno == EACCES || errno == EPERM)) {
      return reported(writeInPlace(png, path, calls));
    }
    return base::Fail(base::ErrnoError(errno, "open {}", path));
  }
  base::UniqueFd f(fd, calls.close);
  const auto fail = [&](base::Error err) -> base::Status {
    (void)f.Close("");
    ::unlink(tmp.c_str());
    return reported(base::Fail(std::move(err)));
  };
  if (existing) {
    // The file it replaces keeps its permissions, and its owner and group as far as this
    // process may give them: root gives both; anyone else keeps the group when it is one of
    // theirs, and the file is theirs.
    if (::fchown(f.Get(), existing->st_uid, existing->st_gid) != 0) {
      (void)::fchown(f.Get(), static_cast<uid_t>(-1), existing->st_gid);
    }
    if (::fchmod(f.Get(), existing->st_mode & 0777) != 0) {
      return fail(base::ErrnoError(errno, "open {}", path));
    }
  }
  if (auto st = writeAll(f.Get(), png, path); !st) return fail(st.error());
  // A write that never reached the file can show only at the close.
  if (auto st = f.Close(fmt::format("close {}", path)); !st) return fail(st.error());
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return fail(base::ErrnoError(errno, "rename {} to {}", tmp, path));
  }
  return base::Ok();
}

}  // namespace

base::Status saveThumbnail(const Image& img, const std::string& path, const SaveCalls& calls) {
  // Encoded first: nothing on disk changes until the whole file is ready.
  auto png = EncodePng(img);
  if (!png) return base::Fail(png.error());
  auto target = linkTarget(path);
  if (!target) return base::Fail(target.error());
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return writeInPlace(*png, path, calls);
    // A file the user may not write stays as it is, as it would for a write into it.
    if (::access(target->c_str(), W_OK) != 0) {
      return base::Fail(base::ErrnoError(errno, "open {}", path));
    }
    return replaceWhole(*png, path, *target, st, calls);
  }
  return replaceWhole(*png, path, *target, std::nullopt, calls);
}

base::Status GenerateThumbnail(const std::string& outputPath, std::string_view title,
                               const config::RuntimeConfig& cfg) {
  auto background = loadThumbnailBackground(cfg);
  if (!background)
    return base::Fail(base::Wrap("failed to load thumbnail background: {}", background.error()));
  auto data = BuiltInFiles().ReadFile(kBoldFontAsset);
  if (!data) return base::Fail(base::Wrap("failed to load bold font: {}", data.error()));
  auto font = Font::Parse(*data);
  if (!font) return base::Fail(base::Wrap("failed to parse font: {}", font.error()));
  const auto [line1, line2] = splitTitle(title);
  const double size = findOptimalFontSize(*font, line1, line2);
  // The size search closes its trial faces, so the chosen size needs a new one.
  auto face = Face::New(*font, size, Hinting::kNone);
  if (!face) return base::Fail(base::Wrap("failed to parse font: {}", face.error()));
  drawThumbnailText(*background, *face, line1, line2, cfg);
  face->Close();
  if (auto st = saveThumbnail(*background, outputPath); !st) {
    return base::Fail(base::Wrap("failed to save thumbnail: {}", st.error()));
  }
  return base::Ok();
}

}  // namespace renderer
