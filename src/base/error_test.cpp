#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace base {
namespace {

const Error kSentinel = Error::New("EOF");

TEST(ErrorTest, WrapKeepsTextAndCauseThroughSeveralLayers) {
  Error inner = Wrap("reading packet: {}", kSentinel);
  Error mid = Wrap("failed to read frame {}: {}", 12, inner);
  Error outer = Wrap("analysing audio: {}", mid);
  EXPECT_EQ(outer.Text(), "analysing audio: failed to read frame 12: reading packet: EOF");
  EXPECT_TRUE(Is(outer, kSentinel));
  EXPECT_TRUE(Is(outer, inner));
  ASSERT_TRUE(outer.Cause().has_value());
  // Equality compares node pointers, so this shows that the wrap holds mid's own node and not a
  // copy of its text.
  EXPECT_EQ(*outer.Cause(), mid);
}

TEST(ErrorTest, SentinelsMatchByIdentityNotText) {
  // Same text as the sentinel but a separate node, so neither it nor a wrap of it may match.
  Error lookalike = Error::New("EOF");
  EXPECT_FALSE(Is(lookalike, kSentinel));
  EXPECT_FALSE(Is(Wrap("x: {}", lookalike), kSentinel));
  EXPECT_TRUE(Is(kSentinel, kSentinel));
  Error copy = kSentinel;
  EXPECT_TRUE(Is(copy, kSentinel));
}

TEST(ErrorTest, ErrorfHasNoCause) {
  Error e = Errorf("encoding frame {}: {}", 3, "bad");
  EXPECT_EQ(e.Text(), "encoding frame 3: bad");
  EXPECT_FALSE(e.Cause().has_value());
}

TEST(ErrorTest, UserTextIsNeverAFormatString) {
  // If this were parsed as a format, the last field would pad to 9999 columns; as an argument it
  // is copied unchanged.
  std::string title = "%s %d {} {:>9999}";
  Error e = Wrap("title {}: {}", title, kSentinel);
  EXPECT_EQ(e.Text(), "title %s %d {} {:>9999}: EOF");
}

TEST(ErrorTest, ErrnoErrorKeepsTheErrnoThroughWraps) {
  const std::string path = "a {} %s.png";  // user text stays an argument
  const Error e = Wrap("checking input: {}", ErrnoError(ENOENT, "stat {}", path));
  EXPECT_EQ(e.Text(), "checking input: stat a {} %s.png: No such file or directory");
  const auto* node = As<ErrnoErrorNode>(e);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Errno(), ENOENT);
  // The same words without an errno node find nothing, because As goes by node type and not by
  // text.
  EXPECT_EQ(As<ErrnoErrorNode>(Errorf("stat {}: {}", path, "No such file or directory")), nullptr);
}

TEST(ErrorTest, JoinKeepsEveryCause) {
  Error a = Error::New("flush video: boom");
  Error b = Error::New("write trailer: bang");
  Error joined = Error::Join({a, b});
  EXPECT_EQ(joined.Text(), "flush video: boom; write trailer: bang");
  EXPECT_TRUE(Is(joined, a));
  EXPECT_TRUE(Is(joined, b));
  EXPECT_TRUE(Is(Wrap("closing: {}", joined), b));
}

TEST(ErrorTest, ResultCarriesErrors) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail(Wrap("f: {}", kSentinel));
    return 7;
  };
  EXPECT_EQ(*f(true), 7);
  ASSERT_FALSE(f(false));
  EXPECT_TRUE(Is(f(false).error(), kSentinel));
}

}  // namespace
}  // namespace base
