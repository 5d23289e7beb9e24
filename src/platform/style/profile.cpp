#include "platform/style/profile.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/style/width.h"

namespace style {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::array<uint8_t, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};
constexpr std::array<Color, 16> kAnsi16 = {{{0x00, 0x00, 0x00},
                                            {0x80, 0x00, 0x00},
                                            {0x00, 0x80, 0x00},
                                            {0x80, 0x80, 0x00},
                                            {0x00, 0x00, 0x80},
                                            {0x80, 0x00, 0x80},
                                            {0x00, 0x80, 0x80},
                                            {0xc0, 0xc0, 0xc0},
                                            {0x80, 0x80, 0x80},
                                            {0xff, 0x00, 0x00},
                                            {0x00, 0xff, 0x00},
                                            {0xff, 0xff, 0x00},
                                            {0x00, 0x00, 0xff},
                                            {0xff, 0x00, 0xff},
                                            {0x00, 0xff, 0xff},
                                            {0xff, 0xff, 0xff}}};

std::optional<std::string> envValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  // Copied, because a later change to the environment may invalidate the pointer from getenv.
  return std::string(v);
}

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The palette in L*a*b*, entry by entry, worked out once.
const std::array<Lab, 256>& paletteLab() {
  // Initialisation of a local static is thread safe: the first caller fills the table while others
  // wait.
  static const std::array<Lab, 256> table = [] {
    std::array<Lab, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = ToLab(ToColorF(Ansi256Color(static_cast<int>(i))));
    return t;
  }();
  return table;
}

// The square root is left out, as it would not change which entry is nearest.
double distance2(const Lab& x, const Lab& y) {
  const double dl = x.l - y.l;
  const double da = x.a - y.a;
  const double db = x.b - y.b;
  return dl * dl + da * da + db * db;
}

// The entry of first..last nearest to `c`; the first of equals wins.
int nearestIn(Color c, size_t first, size_t last) {
  const Lab lab = ToLab(ToColorF(c));
  const auto& table = paletteLab();
  size_t best = first;
  double bestDistance = distance2(lab, table[first]);
  for (size_t i = first + 1; i <= last; ++i) {
    const double d = distance2(lab, table[i]);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return static_cast<int>(best);
}

// Recent answers of one search, so that a redrawn frame with the same colours costs a lookup
// per cell. Each slot holds a whole entry (a mark, the colour, the answer) in one atomic word,
// so threads may share the cache without a lock: a reader sees a complete entry or none.
class NearestCache {
 public:
  // On a miss this runs `search` and replaces whatever the slot held, so colours that share a slot
  // cost repeated searches but never give each other's answer.
  template <class Search>
  int Get(Color c, Search search) {
    // The mark is bit 32, the colour fills bits 8 to 31 and the low byte stays free for the
    // answer: colour 10 20 30 in hex gives 0x110203000.
    const uint64_t key =
        kMark | (uint64_t{c.r} << 24) | (uint64_t{c.g} << 16) | (uint64_t{c.b} << 8);
    // The multiplication mixes the colour into the high bits; keeping the top 12 gives an index
    // below 4096, the number of slots.
    const auto at = static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - kBits));
    std::atomic<uint64_t>& slot = slots_[at];
    const uint64_t entry = slot.load(std::memory_order_relaxed);
    // An empty slot is 0 and lacks the mark, so even black, whose key is the mark alone, misses on
    // it.
    if ((entry & ~uint64_t{0xff}) == key) return static_cast<int>(entry & 0xff);
    const int index = search(c);
    // The answer must fit in 8 bits, or it would spill into the blue channel of the key. Relaxed
    // order is enough because the word carries the whole entry.
    slot.store(key | static_cast<uint64_t>(index), std::memory_order_relaxed);
    return index;
  }

 private:
  static constexpr uint64_t kMark = uint64_t{1} << 32;
  static constexpr int kBits = 12;
  std::array<std::atomic<uint64_t>, size_t{1} << kBits> slots_{};
};

// Entries do not record which search produced them, so each palette range needs its own cache; a
// shared one could give a 16-colour caller an index above 15.
NearestCache gNearest256;
NearestCache gNearest16;

bool isSgr(std::string_view seq) {
  // The size test comes first to keep seq[1] in range. "ESC [ m" passes, since all_of holds for no
  // parameters.
  if (seq.size() < 3 || seq[1] != '[' || seq.back() != 'm') return false;
  return std::all_of(seq.begin() + 2, seq.end() - 1,
                     [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
}

std::optional<int> number(std::string_view token, int max) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  // The pointer check refuses trailing characters, and an empty token fails with an error. Only
  // the upper bound is tested, because isSgr admits digits and semicolons alone, so no minus sign
  // arrives.
  if (ec != std::errc() || ptr != token.data() + token.size() || v > max) return std::nullopt;
  return v;
}

void appendNumber(std::string& out, int v) {
  char buf[8];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// One colour for the profile: `lead` is 38 (foreground) or 48 (background).
void appendColor(std::string& out, int lead, Color c, Profile profile) {
  if (profile == Profile::Ansi256) {
    appendNumber(out, lead);
    out.append(";5;");
    appendNumber(out, NearestAnsi256(c));
    return;
  }
  const int index = NearestAnsi16(c);
  const int base = lead == 38 ? 30 : 40;
  // Indices 8 to 15 use the bright codes: 9 as foreground gives 30 + 60 + 9 - 8 = 91, as
  // background 101.
  appendNumber(out, index < 8 ? base + index : base + 60 + index - 8);
}

// The parameters of an SGR sequence, one at a time.
class ParamReader {
 public:
  explicit ParamReader(std::string_view params) : rest_(params) {}

  // Empty tokens are kept: "1;;4" gives "1", "" and "4". The flag is needed because an empty rest
  // may still be a last token to hand out.
  std::optional<std::string_view> Next() {
    if (end_) return std::nullopt;
    const size_t semi = rest_.find(';');
    if (semi == std::string_view::npos) {
      end_ = true;
      return rest_;
    }
    const std::string_view token = rest_.substr(0, semi);
    rest_.remove_prefix(semi + 1);
    return token;
  }

 private:
  std::string_view rest_;
  bool end_ = false;
};

// The colour after a 38 or 48: "2;R;G;B" or "5;N".
std::optional<Color> readColor(ParamReader& params) {
  const auto kind = params.Next();
  if (kind == "2") {
    std::optional<int> rgb[3];
    for (auto& v : rgb) {
      const auto t = params.Next();
      if (t) v = number(*t, 255);
      if (!v) return std::nullopt;
    }
    return Color{static_cast<uint8_t>(*rgb[0]), static_cast<uint8_t>(*rgb[1]),
                 static_cast<uint8_t>(*rgb[2])};
  }
  if (kind == "5") {
    const auto t = params.Next();
    if (auto n = t ? number(*t, 255) : std::nullopt) return Ansi256Color(*n);
  }
  return std::nullopt;
}

// The parameters of one SGR sequence (between "ESC [" and "m") rewritten for a profile with
// fewer colours. A colour that does not read as one is kept as written.
void appendSgr(std::string& out, std::string_view params, Profile profile) {
  out.push_back(kEsc);
  out.push_back('[');
  ParamReader reader(params);
  bool first = true;
  while (const auto t = reader.Next()) {
    if (!first) out.push_back(';');
    first = false;
    if (*t == "38" || *t == "48") {
      // Reading ahead on a copy leaves `reader` just after the 38 or 48 if the colour fails, so
      // its tokens are then copied as written. On success the copy's position is taken over:
      // "1;38;2;255;0;0" becomes "1;38;5;196" for Ansi256 and "1;91" for Ansi16.
      ParamReader ahead = reader;
      if (const auto c = readColor(ahead)) {
        appendColor(out, *t == "38" ? 38 : 48, *c, profile);
        reader = ahead;
        continue;
      }
    }
    out.append(*t);
  }
  out.push_back('m');
}

// Indexed by descriptor minus 1: standard output first, then standard error.
std::array<std::atomic<Profile>, 2> gStandard = {Profile::TrueColor, Profile::TrueColor};

}  // namespace

ProfileEnv ReadProfileEnv() {
  return {envValue("NO_COLOR"), envValue("TERM"), envValue("COLORTERM")};
}

bool DumbTerminal(const ProfileEnv& env) { return env.term && *env.term == "dumb"; }

Profile DetectProfile(const ProfileEnv& env, bool isTerminal) {
  if (!isTerminal) return Profile::None;
  if (env.noColor && !env.noColor->empty()) return Profile::None;
  if (DumbTerminal(env)) return Profile::None;
  if (env.colorTerm) {
    const std::string ct = lower(*env.colorTerm);
    if (ct == "truecolor" || ct == "24bit") return Profile::TrueColor;
  }
  if (env.term && env.term->find("256color") != std::string::npos) return Profile::Ansi256;
  return Profile::Ansi16;
}

Color Ansi256Color(int index) {
  index = std::clamp(index, 0, 255);
  if (index < 16) return kAnsi16[static_cast<size_t>(index)];
  if (index >= 232) {
    // The ramp runs from 8 to 238 in steps of 10: index 244 gives 8 + 10 * 12 = 128.
    const auto v = static_cast<uint8_t>(8 + 10 * (index - 232));
    return {v, v, v};
  }
  // What remains is a three-digit number in base 6, red first: index 208 leaves 192, digits 5, 2,
  // 0, which is the colour 255, 135, 0.
  const int i = index - 16;
  return {kCubeLevels[static_cast<size_t>(i / 36)], kCubeLevels[static_cast<size_t>(i / 6 % 6)],
          kCubeLevels[static_cast<size_t>(i % 6)]};
}

int NearestAnsi256(Color c) {
  return gNearest256.Get(c, [](Color k) { return nearestIn(k, 16, 255); });
}

int NearestAnsi16(Color c) {
  return gNearest16.Get(c, [](Color k) { return nearestIn(k, 0, 15); });
}

std::string ForProfile(std::string text, Profile profile) {
  if (profile == Profile::TrueColor) return text;
  size_t esc = text.find(kEsc);
  if (esc == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (esc != std::string::npos) {
    out.append(text, pos, esc - pos);
    const Piece p = NextPiece(text, esc);
    const std::string_view seq = std::string_view(text).substr(esc, p.size);
    if (!isSgr(seq)) {
      out.append(seq);
    } else if (profile != Profile::None) {
      // Three characters go: the leading ESC and bracket, and the final m.
      appendSgr(out, seq.substr(2, seq.size() - 3), profile);
    }
    // The loop advances by the size of the piece, so it relies on NextPiece returning more than 0;
    // otherwise the same ESC would be found again.
    pos = esc + p.size;
    esc = text.find(kEsc, pos);
  }
  out.append(text, pos);
  return out;
}

void ChooseStandardProfiles() {
  const ProfileEnv env = ReadProfileEnv();
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    // Each descriptor is tested by itself, so redirecting standard output to a file leaves the
    // styling of standard error on a terminal alone.
    SetStandardProfile(fd, DetectProfile(env, isatty(fd) == 1));
  }
}

void SetStandardProfile(int fd, Profile profile) {
  // This test also guards the array index, which is valid only for descriptors 1 and 2.
  if (fd == STDOUT_FILENO || fd == STDERR_FILENO) {
    gStandard[static_cast<size_t>(fd - 1)].store(profile, std::memory_order_relaxed);
  }
}

Profile ProfileFor(int fd) {
  if (fd == STDOUT_FILENO || fd == STDERR_FILENO) {
    return gStandard[static_cast<size_t>(fd - 1)].load(std::memory_order_relaxed);
  }
  return Profile::TrueColor;
}

}  // namespace style
