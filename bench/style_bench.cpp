// Cost of the styling layer on the live screen, which is redrawn after every message and tick.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/style/style.h"
#include "theme/theme.h"

namespace {

// A screen body like the live view's: styled runs on most lines, one line too long for the box.
std::string screenBody() {
  const style::Style title = style::Style().Bold().Foreground(theme::Gold);
  const style::Style faint = style::Style().Faint();
  std::string body = title.Render("Orvane Visualiser ✨") + "\n";
  body += style::Style().Foreground(theme::DarkOrange).Render("Pass 2: Rendering & Encoding");
  body += "\n\n";
  // Sixteen rows of 37 blocks, each block styled on its own, give 592 short coloured runs. This
  // makes the text far longer in bytes than in visible columns, which is the load that measuring
  // and wrapping must cope with.
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 37; ++j) {
      // Adding row and column shifts the colours by one on each row, so neighbouring blocks
      // differ; row 15, column 36 takes colour 51 % 16 = 3.
      body +=
          style::Style().Foreground(style::ToColor(theme::FireSpectrum[(i + j) % 16])).Render("█");
    }
    body += faint.Render("  frame 1234 / 9000") + "\n";
  }
  // At 120 columns this line cannot fit the 80-wide box in BM_BoxRender, so the over-long case is
  // part of each render.
  body += std::string(120, 'x');
  return body;
}

void BM_BoxRender(benchmark::State& state) {
  const std::string body = screenBody();
  const style::Style box = style::Style()
                               .Border(style::RoundedBorder())
                               .BorderForeground(theme::OrangeRed)
                               .Padding(1, 2)
                               .Width(80);
  for (auto _ : state) benchmark::DoNotOptimize(box.Render(body));
  // Counts the bytes of the input body, escape sequences included, and not those of the rendered
  // box.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BoxRender);

// Measures the same body as BM_BoxRender, so the two byte rates can be set side by side to see how
// much of a render measuring could account for.
void BM_Width(benchmark::State& state) {
  const std::string body = screenBody();
  for (auto _ : state) benchmark::DoNotOptimize(style::Width(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Width);

void BM_JoinCards(benchmark::State& state) {
  const style::Style card = style::Style()
                                .Border(style::RoundedBorder())
                                .BorderForeground(theme::DarkOrange)
                                .Padding(0, 1);
  // The cards are rendered before the loop, so only the joining is timed. Each has two lines of
  // text inside a border, so the join has several rows to line up.
  std::vector<std::string> cards;
  for (int i = 0; i < 4; ++i) cards.push_back(card.Render("⏱ Time\n12m 34s"));
  for (auto _ : state) benchmark::DoNotOptimize(style::JoinHorizontal(cards));
}
BENCHMARK(BM_JoinCards);

void BM_HelpText(benchmark::State& state) {
  CLI::App app("d", "orvane-visualiser");
  std::string s;
  // The options share one string because nothing is parsed here; they exist only to give the help
  // text eight entries with a description and a default.
  for (const char* name : {"--episode", "--title", "--channels", "--bar-color", "--text-color",
                           "--background-image", "--thumbnail-image", "--encoder"}) {
    app.add_option(name, s, "Some help text for this option")->default_str("x");
  }
  for (auto _ : state) benchmark::DoNotOptimize(cli::HelpText(app));
}
BENCHMARK(BM_HelpText);

}  // namespace
BENCHMARK_MAIN();
