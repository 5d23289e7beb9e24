#include "renderer/thumbnail.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "base/quote.h"
#include "renderer/builtin_files.h"
#include "renderer/png.h"
#include "tests/support/png.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/temp_dir.h"

namespace renderer {
namespace {

Font boldFont() {
  auto data = BuiltInFiles().ReadFile("assets/Manrope-Bold.ttf");
  auto font = Font::Parse(*data);
  EXPECT_TRUE(font.has_value());
  return *font;
}

// A 1280×720 picture whose pixels all differ, so any resampling shows.
std::vector<uint8_t> patterned(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      // Red changes by 7 per column and 1 per row, wrapping at 256: x = 40, y = 5 gives 285,
      // stored as 29.
      p[0] = static_cast<uint8_t>(x * 7 + y);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
      // Fully opaque, so the thumbnail made from it is expected to have no alpha channel.
      p[3] = 255;
    }
  }
  return px;
}

struct Ink {
  // The limits start inside out, so the first inked pixel sets all four. With no ink at all maxX
  // stays -1, which the test of the huge title relies on.
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};
Ink inkOnBlack(const testsupport::PngImage& img) {
  Ink ink;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.Pixel(x, y);
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
      ink.minX = std::min(ink.minX, x);
      ink.maxX = std::max(ink.maxX, x);
      ink.minY = std::min(ink.minY, y);
      ink.maxY = std::max(ink.maxY, y);
    }
  }
  return ink;
}

TEST(SplitTitle, HalvesTheWordsWithTheExtraOneOnLineTwo) {
  struct Case {
    const char* title;
    const char* line1;
    const char* line2;
  };
  // The table covers no words, one word, odd and even counts, and runs of mixed white space, which
  // count as one separator and come back as a single space.
  const Case cases[] = {
      {"", "", ""},
      {" \t\n ", "", ""},
      {"Solo", "Solo", ""},
      {"Podcast Title", "Podcast", "Title"},
      {"One Two Three", "One", "Two Three"},
      {"The Long Morning Show", "The Long", "Morning Show"},
      {"  a\t\tb \n c  ", "a", "b c"},
      {"a\u00A0b\u3000c d", "a b", "c d"},          // Unicode spaces separate words too
      {"caf\u00E9 \u00A9", "caf\u00E9", "\u00A9"},  // other multi-byte text is kept whole
  };
  for (const Case& c : cases) {
    const auto [l1, l2] = splitTitle(c.title);
    EXPECT_EQ(l1, c.line1) << c.title;
    EXPECT_EQ(l2, c.line2) << c.title;
  }
}

TEST(FindOptimalFontSize, LargestSizeThatFitsTheUpperHalf) {
  const Font font = boldFont();
  // Lines without ink leave 75 + 0 + 0 + 30 = 105, far below 360, so the first size tried is
  // taken.
  EXPECT_EQ(findOptimalFontSize(font, "", ""), 150);
  // Too wide at each size tried, which leaves the fallback.
  EXPECT_EQ(findOptimalFontSize(font, std::string(200, 'W'), "x"), 10);

  // States the limits anew instead of calling the code under test, so a change to either side
  // alone shows up here. Keep the two in step when the layout changes.
  const auto fits = [&](double size, std::string_view l1, std::string_view l2) {
    auto face = Face::New(font, size, Hinting::kNone);
    const auto [w1, b1] = measureTextBounds(*face, l1);
    const auto [w2, b2] = measureTextBounds(*face, l2);
    const int h1 = (b1.MaxY - b1.MinY + 63) >> 6, h2 = (b2.MaxY - b2.MinY + 63) >> 6;
    return w1 <= 1220 && w2 <= 1220 &&
           static_cast<int>(std::floor(size * 0.5)) + h1 + h2 + 30 <= 360;
  };
  for (auto [l1, l2] : {std::pair{"Podcast", "Title"},
                        {"The Long", "Morning Show"},
                        {"An Unusually Wordy", "Programme About Many Things"}}) {
    SCOPED_TRACE(l1);
    const double size = findOptimalFontSize(font, l1, l2);
    EXPECT_GT(size, 10);
    EXPECT_TRUE(fits(size, l1, l2));
    // Sizes go in steps of 2, so the next one up must fail to fit; at 150 there is no larger
    // candidate to check.
    if (size < 150) {
      EXPECT_FALSE(fits(size + 2, l1, l2));
    }
  }
}

class GenerateThumbnailTest : public testing::Test {
 protected:
  // Returns the path of the written picture, ready to be put in ThumbnailImagePath.
  std::string picture(const char* name, int w, int h, const std::vector<uint8_t>& rgba) {
    testsupport::WritePng(dir_.File(name), w, h, rgba);
    return dir_.File(name);
  }
  testsupport::PngImage generate(std::string_view title, const config::RuntimeConfig& cfg) {
    auto st = GenerateThumbnail(out_, title, cfg);
    // EXPECT, because gtest's ASSERT macros work only in functions that return void.
    EXPECT_TRUE(st.has_value()) << st.error().Text();
    return testsupport::ReadPng(out_);
  }
  // Must be declared before out_: members are initialised in order, and out_ takes its path from
  // it.
  testsupport::TempDir dir_;
  std::string out_ = dir_.File("episode.png");
};

TEST_F(GenerateThumbnailTest, ExactSizePictureIsCopiedUnchangedWithAnEmptyTitle) {
  const std::vector<uint8_t> px = patterned(1280, 720);
  config::RuntimeConfig cfg;
  cfg.ThumbnailImagePath = picture("p.png", 1280, 720, px);
  // A title of spaces has no words, so it must act like an empty one.
  for (const char* title : {"", "   "}) {
    const testsupport::PngImage img = generate(title, cfg);
    EXPECT_EQ(img.colorType, 2);  // opaque: no alpha channel
    EXPECT_TRUE(img.rgba == px) << "title " << base::Quote(title);
  }
}

TEST_F(GenerateThumbnailTest, OtherSizesAreStretchedToFill) {
  config::RuntimeConfig cfg;
  // 6:1 against the video's 16:9, so filling the frame means stretching the picture.
  cfg.ThumbnailImagePath =
      picture("wide.png", 300, 50, testsupport::SolidRgba(300, 50, 20, 40, 60, 255));
  const testsupport::PngImage img = generate("", cfg);
  ASSERT_EQ(img.width, 1280);
  ASSERT_EQ(img.height, 720);
  // Two opposite corners and the middle: an unfilled or blended border would show at the corners.
  for (auto [x, y] : {std::pair{0, 0}, {1279, 719}, {640, 360}}) {
    EXPECT_EQ(std::vector<uint8_t>(img.Pixel(x, y), img.Pixel(x, y) + 4),
              (std::vector<uint8_t>{20, 40, 60, 255}));
  }
}

TEST_F(GenerateThumbnailTest, TransparentPictureGivesPngWithAlpha) {
  std::vector<uint8_t> px = testsupport::SolidRgba(1280, 720, 200, 100, 0, 255);
  // The first half of the bytes is rows 0 to 359, and byte 3 of each pixel is its alpha.
  for (size_t i = 3; i < px.size() / 2; i += 4) px[i] = 0;  // the top half clear
  // Premultiplied pixels cannot carry colour at alpha 0, so the input has none there and can be
  // compared byte for byte with the output.
  for (size_t i = 0; i < px.size() / 2; i += 4) px[i] = px[i + 1] = px[i + 2] = 0;
  config::RuntimeConfig cfg;
  cfg.ThumbnailImagePath = picture("alpha.png", 1280, 720, px);
  const testsupport::PngImage img = generate("", cfg);
  // PNG colour type 6 is RGB with alpha.
  EXPECT_EQ(img.colorType, 6);
  EXPECT_TRUE(img.rgba == px);
}

TEST_F(GenerateThumbnailTest, TitleHangsFromRow30AndRisesToTheRight) {
  config::RuntimeConfig cfg;
  cfg.ThumbnailImagePath =
      picture("black.png", 1280, 720, testsupport::SolidRgba(1280, 720, 0, 0, 0, 255));
  // With pure green over black, red and blue must stay 0 even where glyph edges are blended.
  cfg.TextColor = {0, 255, 0, true};
  for (const char* title : {"Podcast Title", "The Long Morning Show", "Solo"}) {
    SCOPED_TRACE(title);
    const testsupport::PngImage img = generate(title, cfg);
    const Ink ink = inkOnBlack(img);
    EXPECT_NEAR(ink.minY, 30, 14);  // the top right corner of line 1 is at row 30; ascenders vary
    // At 3° a line of 1220 pixels, the widest allowed, falls by about 64 from right to left, and
    // 360 + 64 = 424.
    EXPECT_LT(ink.maxY, 430);       // the upper half plus the tilt: clear of the portraits
    EXPECT_GT(ink.minX, 0);
    EXPECT_LT(ink.maxX, 1279);
    // The lines are centred by their pen width, not their ink, and the tilt shifts them a little
    // sideways, hence the wide tolerance.
    EXPECT_NEAR((ink.minX + ink.maxX) / 2.0, 640, 40);
    // Only the text colour is drawn: green, blended over black.
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
      ASSERT_EQ(img.rgba[i], 0);
      ASSERT_EQ(img.rgba[i + 2], 0);
    }
  }
}

TEST_F(GenerateThumbnailTest, TextRisesToTheRightByThreeDegrees) {
  config::RuntimeConfig cfg;
  cfg.ThumbnailImagePath =
      picture("black.png", 1280, 720, testsupport::SolidRgba(1280, 720, 0, 0, 0, 255));
  // Glyphs of one height, so the first inked row of each column follows the tilt alone.
  const testsupport::PngImage img = generate("HHHHHHHH", cfg);
  const Ink ink = inkOnBlack(img);
  // The highest inked pixel (the rightmost of a tie) in a window of columns.
  auto highest = [&](int x0, int x1) {
    std::pair<int, int> best{-1, img.height};
    for (int x = x0; x < x1; ++x) {
      // Looks no lower than the best row so far, but includes that row, so a later column wins a
      // tie. The start value img.height lets the first column be searched in full.
      for (int y = 0; y < best.second + 1 && y < img.height; ++y) {
        // Takes only pixels with strong red, which leaves out the faint ones at glyph edges.
        if (img.Pixel(x, y)[0] > 128) {
          best = {x, y};
          break;
        }
      }
    }
    return best;
  };
  const auto [xl, yl] = highest(ink.minX, ink.minX + 120);
  // maxX is itself inked, so the end of the window is one past it.
  const auto [xr, yr] = highest(ink.maxX - 120, ink.maxX + 1);
  // Rise over run: tan 3° is about 0.0524, or 52 rows in 1000 columns. The tolerance of 0.005 is
  // about 0.3°.
  EXPECT_NEAR(static_cast<double>(yl - yr) / (xr - xl), std::tan(3 * M_PI / 180), 0.005);
  EXPECT_NEAR(ink.minY, 30, 2);  // the top right corner of line 1
}

TEST_F(GenerateThumbnailTest, DefaultsDrawAmberTitleOnTheBuiltInPicture) {
  const config::RuntimeConfig cfg;
  const testsupport::PngImage img = generate("Podcast Title", cfg);
  ASSERT_EQ(img.width, 1280);
  ASSERT_EQ(img.height, 720);
  EXPECT_EQ(img.colorType, 2);
  int amber = 0;
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 1280; ++x) {
      const uint8_t* p = img.Pixel(x, y);
      // An exact match counts only fully covered pixels, not blended edges; the bool adds 0 or 1.
      amber += p[0] == 248 && p[1] == 179 && p[2] == 29;
    }
  }
  // About 2% of the 460800 pixels in the upper half.
  EXPECT_GT(amber, 10000);
}

TEST_F(GenerateThumbnailTest, TitleTooLongForSize12IsDrawnAtSize10AndCut) {
  config::RuntimeConfig cfg;
  cfg.ThumbnailImagePath =
      picture("black.png", 1280, 720, testsupport::SolidRgba(1280, 720, 0, 0, 0, 255));
  std::string title;
  for (int i = 0; i < 100; ++i) title += "word ";
  const auto [l1, l2] = splitTitle(title);
  // The 100 words make two lines of 50, too wide even at size 12.
  EXPECT_EQ(findOptimalFontSize(boldFont(), l1, l2), 10);
  const Ink ink = inkOnBlack(generate(title, cfg));
  // Ink in both outermost columns shows that the text runs past the picture on either side and is
  // cut there.
  EXPECT_EQ(ink.minX, 0);
  EXPECT_EQ(ink.maxX, 1279);
}

TEST_F(GenerateThumbnailTest, HugeTitleDoesNotNeedAHugeCanvas) {
  config::RuntimeConfig cfg;
  cfg.ThumbnailImagePath =
      picture("black.png", 1280, 720, testsupport::SolidRgba(1280, 720, 0, 0, 0, 255));
  // Lines some 50000 pixels wide at size 10 would ask for a canvas of about 75000² pixels; the
  // text then lies wholly outside the picture, which stays as it was.
  std::string title;
  for (int i = 0; i < 4000; ++i) title += "word ";
  const testsupport::PngImage img = generate(title, cfg);
  EXPECT_EQ(img.width, 1280);
  EXPECT_EQ(inkOnBlack(img).maxX, -1);
}

TEST_F(GenerateThumbnailTest, ExistingFileIsTruncatedAndModeFollowsTheUmask) {
  // Larger than the thumbnail, so old bytes left behind the new end would show in the file size.
  testsupport::WriteBytes(out_, std::vector<uint8_t>(5'000'000, 'x'));
  const config::RuntimeConfig cfg;
  const mode_t old = umask(027);
  auto st = GenerateThumbnail(out_, "Podcast Title", cfg);
  // The umask belongs to the whole process, so it is put back before an ASSERT can leave the test.
  umask(old);
  ASSERT_TRUE(st.has_value());
  EXPECT_LT(std::filesystem::file_size(out_), 5'000'000u);
  EXPECT_EQ(testsupport::ReadPng(out_).width, 1280);

  // The mode given to open counts only when the file is created, so this check needs a path that
  // does not exist yet.
  const std::string fresh = dir_.File("fresh.png");
  umask(0);
  st = GenerateThumbnail(fresh, "", cfg);
  umask(old);
  ASSERT_TRUE(st.has_value());
  struct stat info {};
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(GenerateThumbnailTest, FailuresNameTheStep) {
  testsupport::WriteBytes(dir_.File("not.png"), {'G', 'I', 'F', '8', '9', 'a'});
  // The declared size alone must get this picture refused.
  testsupport::WriteBytes(dir_.File("bomb.png"), testsupport::PngDeclaringSize(30000, 30000));
  struct Case {
    std::string picture;
    std::string out;
    std::string error;  // prefix
  };
  // The first three cases fail while loading, the last two only when the output is opened.
  const Case cases[] = {
      {dir_.File("none.png"), out_,
       "failed to load thumbnail background: open " + dir_.File("none.png") +
           ": No such file or directory"},
      {dir_.File("not.png"), out_, "failed to load thumbnail background: png: "},
      {dir_.File("bomb.png"), out_,
       "failed to load thumbnail background: png: image width exceeds user limit"},
      {"", dir_.File("no/such/dir.png"),
       "failed to save thumbnail: open " + dir_.File("no/such/dir.png") +
           ": No such file or directory"},
      {"", dir_.Path().string(),
       "failed to save thumbnail: open " + dir_.Path().string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    config::RuntimeConfig cfg;
    cfg.ThumbnailImagePath = c.picture;
    auto st = GenerateThumbnail(c.out, "Podcast Title", cfg);
    ASSERT_FALSE(st.has_value());
    // Compares the start only, since the text after "png: " comes from the decoder.
    EXPECT_EQ(st.error().Text().rfind(c.error, 0), 0u) << st.error().Text();
  }
  EXPECT_FALSE(std::filesystem::exists(out_));  // nothing written when loading fails
}

// A write the file system lost shows only at the close, which then fails; the save must fail too.
TEST_F(GenerateThumbnailTest, WriteAndCloseFailuresFailTheSave) {
  const Image img = Image::New(4, 4);
  struct Case {
    const char* name;
    std::string path;
    base::UniqueFd::CloseFunc close;
    std::string error;
  };
  const Case cases[] = {
      {"write fails", "/dev/full", nullptr, "write /dev/full: No space left on device"},
      {"close fails", out_,
       [](int fd) {
         ::close(fd);
         errno = EIO;
         return -1;
       },
       "close " + out_ + ": Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Status st = saveThumbnail(img, c.path, {.close = c.close});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.error);
  }
  EXPECT_TRUE(saveThumbnail(img, out_).has_value());
  EXPECT_EQ(testsupport::ReadPng(out_).width, 4);
}

// A picture of noise, whose PNG is about as large as its pixels.
Image noise(int w, int h, uint32_t seed) {
  Image img = Image::New(w, h);
  uint32_t x = seed;
  for (int y = 0; y < h; ++y) {
    for (int i = 0; i < w; ++i) {
      x = x * 1664525u + 1013904223u;
      uint8_t* p = img.Pixels().data() + static_cast<size_t>(y) * img.Stride() + i * 4;
      p[0] = static_cast<uint8_t>(x >> 24);
      p[1] = static_cast<uint8_t>(x >> 16);
      p[2] = static_cast<uint8_t>(x >> 8);
      p[3] = 255;
    }
  }
  return img;
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child process and returns its wait status; the child's exit code is what
// `body` returns.
int inChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// What the close of SignalsDuringTheSaveActAfterIt raises, and whether it then fails.
int gRaised = 0;
bool gCloseFails = false;

class SaveThumbnailTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(saveThumbnail(noise(64, 64, 1), out_).has_value());
    old_ = readBytes(out_);
  }
  testsupport::TempDir dir_;
  std::string out_ = dir_.File("episode.png");
  std::vector<uint8_t> old_;
};

// A disk that fills part-way, stood in for by a file-size limit with SIGXFSZ left at its
// default (which would end the process): the save fails with the write's error, the process
// lives on, the old thumbnail keeps its bytes and no temporary file is left.
TEST_F(SaveThumbnailTest, FailedWriteLeavesThePreviousFileAndNoTemporary) {
  const int status = inChild([this] {
    const rlimit limit{20000, 20000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    const base::Status st = saveThumbnail(noise(256, 256, 2), out_);
    if (st.has_value()) return 3;
    return st.error().Text() == "write " + out_ + ": File too large" ? 0 : 4;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readBytes(out_), old_);
  EXPECT_EQ(namesIn(dir_.Path()), std::vector<std::string>{"episode.png"});
}

// A terminating signal that arrives while the file is being written acts only once the
// directory is consistent again: after the rename when the save succeeds (the new file is
// whole), after the temporary file is gone when it fails (the old file is untouched). The
// signal is raised from the close, inside that window.
TEST_F(SaveThumbnailTest, SignalsDuringTheSaveActAfterIt) {
  const Image next = noise(64, 64, 3);
  struct Case {
    const char* name;
    int signal;
    bool closeFails;
  };
  const Case cases[] = {
      {"SIGTERM, save succeeds", SIGTERM, false},
      {"SIGINT, save succeeds", SIGINT, false},
      {"SIGHUP, save fails", SIGHUP, true},
      {"SIGQUIT, save fails", SIGQUIT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(saveThumbnail(noise(64, 64, 1), out_).has_value());
    gRaised = c.signal;
    gCloseFails = c.closeFails;
    const int status = inChild([&] {
      // A core dump of SIGQUIT is of no use here.
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      (void)saveThumbnail(next, out_, {.close = [](int fd) {
                            ::raise(gRaised);
                            ::close(fd);
                            if (!gCloseFails) return 0;
                            errno = EIO;
                            return -1;
                          }});
      return 0;  // reached only if the signal never acted
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);
    if (c.closeFails) {
      EXPECT_EQ(readBytes(out_), old_);
    } else {
      const testsupport::PngImage got = testsupport::ReadPng(out_);
      EXPECT_EQ(got.width, 64);
      // Opaque, so straight and premultiplied pixels agree.
      EXPECT_TRUE(std::ranges::equal(got.rgba, next.Pixels()));
    }
    EXPECT_EQ(namesIn(dir_.Path()), std::vector<std::string>{"episode.png"});
  }
}

// The replacement lands where a write would have: through a symbolic link (which stays a link)
// on the file it names, with that file's permissions; a file the user may not write is left
// alone; a device is written in place, never replaced.
TEST_F(SaveThumbnailTest, ReplacesWhatAWriteWouldHaveWritten) {
  const std::string real = dir_.File("real.png");
  std::filesystem::rename(out_, real);
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real.png", out_.c_str()), 0);
  ASSERT_TRUE(saveThumbnail(noise(32, 16, 4), out_).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(out_));
  EXPECT_EQ(testsupport::ReadPng(real).width, 32);
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A link to a file not there yet creates that file.
  const std::string dangling = dir_.File("dangling.png");
  ASSERT_EQ(::symlink("sub/later.png", dangling.c_str()), 0);
  std::filesystem::create_directory(dir_.File("sub"));
  ASSERT_TRUE(saveThumbnail(noise(8, 8, 5), dangling).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(testsupport::ReadPng(dir_.File("sub/later.png")).width, 8);

  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
    const std::vector<uint8_t> before = readBytes(real);
    const base::Status st = saveThumbnail(noise(8, 8, 6), out_);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "open " + out_ + ": Permission denied");
    EXPECT_EQ(readBytes(real), before);

    // A file the user may write in a directory the user may not is still written, in place.
    const std::string locked = dir_.File("locked");
    std::filesystem::create_directory(locked);
    const std::string inside = locked + "/thumb.png";
    ASSERT_TRUE(saveThumbnail(noise(8, 8, 6), inside).has_value());
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const base::Status st2 = saveThumbnail(noise(16, 8, 6), inside);
    ::chmod(locked.c_str(), 0755);
    ASSERT_TRUE(st2.has_value()) << st2.error().Text();
    EXPECT_EQ(testsupport::ReadPng(inside).width, 16);
    std::filesystem::remove_all(locked);
  }
  EXPECT_EQ(namesIn(dir_.Path()),
            (std::vector<std::string>{"dangling.png", "episode.png", "real.png", "sub"}));

  const base::Status full = saveThumbnail(noise(8, 8, 7), "/dev/full");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().Text(), "write /dev/full: No space left on device");
  struct stat dev {};
  ASSERT_EQ(::stat("/dev/full", &dev), 0);
  EXPECT_TRUE(S_ISCHR(dev.st_mode));
}

// The temporary file cannot be made, as in a directory the user may not write: the save falls
// back to writing the existing file in place.
int refuseTemporaryFiles(const char* path, int flags, mode_t mode) {
  if ((flags & O_EXCL) != 0) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}

// A file system that cannot reserve space, and one that grows the file part-way before it
// runs out of room.
int reserveUnsupported(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}
int reserveGrowsThenFills(int fd, int, off_t offset, off_t len) {
  if (::ftruncate(fd, offset + len / 2) != 0) return -1;
  errno = ENOSPC;
  return -1;
}
template <int Errno>
int reserveFails(int, int, off_t, off_t) {
  errno = Errno;
  return -1;
}

// An in-place save whose new picture does not fit (a full disk, a quota, a file-size limit
// with SIGXFSZ at its default) fails with the write's error before any old byte changes: the
// process lives on, and the old thumbnail keeps its bytes and its length.
TEST_F(SaveThumbnailTest, InPlaceSaveThatCannotFitLeavesTheOldFile) {
  struct Case {
    const char* name;
    int (*fallocate)(int, int, off_t, off_t);  // null: the file system's own
    rlim_t sizeLimit;                          // 0: none
    std::string error;
  };
  const std::string prefix = "write " + out_ + ": ";
  const Case cases[] = {
      {"full disk", reserveFails<ENOSPC>, 0, prefix + "No space left on device"},
      {"quota", reserveFails<EDQUOT>, 0, prefix + "Disk quota exceeded"},
      {"reservation that grew the file", reserveGrowsThenFills, 0,
       prefix + "No space left on device"},
      {"file-size limit", nullptr, 20000, prefix + "File too large"},
      {"file-size limit, no reservation", reserveUnsupported, 20000, prefix + "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = inChild([&] {
      const rlimit limit{c.sizeLimit, c.sizeLimit};
      if (c.sizeLimit != 0 && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
      const base::Status st = saveThumbnail(
          noise(256, 256, 2), out_, {.open = refuseTemporaryFiles, .fallocate = c.fallocate});
      if (st.has_value()) return 3;
      return st.error().Text() == c.error ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readBytes(out_), old_);
    EXPECT_EQ(namesIn(dir_.Path()), std::vector<std::string>{"episode.png"});
  }
}

// An in-place save that fits leaves the same bytes as a fresh file, for a larger and a smaller
// picture, also where the file system reserves nothing; the file stays the same file.
TEST_F(SaveThumbnailTest, InPlaceSaveWritesTheWholeNewFile) {
  struct Case {
    const char* name;
    Image img;
    int (*fallocate)(int, int, off_t, off_t);
  };
  const Case cases[] = {
      {"larger", noise(128, 128, 8), nullptr},
      {"smaller", noise(16, 16, 9), nullptr},
      {"larger, no reservation", noise(128, 96, 10), reserveUnsupported},
      {"smaller, no reservation", noise(8, 8, 11), reserveUnsupported},
  };
  struct stat before {};
  ASSERT_EQ(::stat(out_.c_str(), &before), 0);
  const std::string fresh = dir_.File("fresh.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Status st =
        saveThumbnail(c.img, out_, {.open = refuseTemporaryFiles, .fallocate = c.fallocate});
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    ASSERT_TRUE(saveThumbnail(c.img, fresh).has_value());
    EXPECT_EQ(readBytes(out_), readBytes(fresh));
    struct stat after {};
    ASSERT_EQ(::stat(out_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// A replaced file keeps its owner and group, which root can give to the new file.
TEST_F(SaveThumbnailTest, ReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file someone else's owner";
  ASSERT_EQ(::chown(out_.c_str(), 4321, 8765), 0);
  struct stat before {};
  ASSERT_EQ(::stat(out_.c_str(), &before), 0);
  ASSERT_TRUE(saveThumbnail(noise(32, 32, 12), out_).has_value());
  struct stat after {};
  ASSERT_EQ(::stat(out_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
  EXPECT_EQ(after.st_uid, 4321u);
  EXPECT_EQ(after.st_gid, 8765u);
}

}  // namespace
}  // namespace renderer
