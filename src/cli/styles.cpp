/*
 * Builds the text styles of the command's output as chained style::Style calls over the theme's
 * colours. The header's extern declarations give these const objects external linkage: without
 * this include each would be private to this file, and other users of the names would not link.
 */
#include "cli/styles.h"

#include "theme/theme.h"

namespace cli {

// The theme's colours are compile-time constants, so these are ready before any output.
const style::Style helpTitleStyle =
    style::Style().Bold().Foreground(theme::Gold).Margin(0, 0, 1, 0);
const style::Style helpDescriptionStyle =
    style::Style().Italic().Foreground(theme::DarkOrange).Margin(0, 0, 1, 0);
const style::Style helpSectionStyle =
    style::Style().Bold().Foreground(theme::DarkOrange).Margin(1, 0, 0, 0);
const style::Style flagNameStyle = style::Style().Bold().Foreground(theme::Gold);
const style::Style argumentNameStyle = style::Style().Bold().Foreground(theme::OrangeRed);
const style::Style defaultValueStyle = style::Style().Italic().Foreground(theme::DarkGoldenrod);
const style::Style bannerStyle =
    style::Style().Bold().Foreground(theme::DeepRed).Margin(0, 0, 1, 0);
// Margin's first number is the lines above and its third the lines below, so (1, 0, 1, 0) sets the
// header apart on both sides.
const style::Style probeHeaderStyle =
    style::Style().Bold().Foreground(theme::Orange).Margin(1, 0, 1, 0);
const style::Style errorLabelStyle = style::Style().Bold().Foreground(theme::DeepRed);
const style::Style warningLabelStyle = style::Style().Bold().Foreground(theme::Orange);
const style::Style availableStyle = style::Style().Bold().Foreground(theme::Yellow);
const style::Style dimLabelStyle = style::Style().Foreground(theme::Grey).Bold(false);
const style::Style strongValueStyle = style::Style().Bold().Foreground(theme::White);

}  // namespace cli
