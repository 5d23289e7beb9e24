#pragma once

#include "platform/style/style.h"

// The thirteen styles of the command's own output (help, version, probe, errors, warnings),
// made from the theme's colours.
namespace cli {

extern const style::Style helpTitleStyle;        // bold Gold, one line below
extern const style::Style helpDescriptionStyle;  // italic DarkOrange, one line below
extern const style::Style helpSectionStyle;      // bold DarkOrange, one line above
extern const style::Style flagNameStyle;         // bold Gold
extern const style::Style argumentNameStyle;     // bold OrangeRed
extern const style::Style defaultValueStyle;     // italic DarkGoldenrod
extern const style::Style bannerStyle;           // bold DeepRed, one line below
extern const style::Style probeHeaderStyle;      // bold Orange, one line above and one below
extern const style::Style errorLabelStyle;       // bold DeepRed
extern const style::Style warningLabelStyle;     // bold Orange
extern const style::Style availableStyle;        // bold Yellow
extern const style::Style dimLabelStyle;         // Grey
extern const style::Style strongValueStyle;      // bold White

// The program title that heads the help, version and probe output.
inline constexpr const char* kProgramTitle = "Orvane Visualiser ✨";

}  // namespace cli
