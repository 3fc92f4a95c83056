// Numbers with units as sox takes them on its command line: "1k", "2.5k", "300Hz",
// "3 kHz", "48k" for a rate.
#ifndef FILTERHOST_UNITS_H
#define FILTERHOST_UNITS_H

#include <string>

namespace filterhost {

// A finite number, optionally followed (spaces allowed) by the prefix k (thousand) or M
// (million) and the unit `unit` (compared without regard to case), either of them
// alone: with unit "Hz", "1000", "1k", "1 kHz", "1000Hz" and "1e3" are all 1000. False
// when the text is something else; *hint then explains a decimal comma ("2,5k": write
// 2.5k) and is empty otherwise.
bool ParseQuantity(const std::string& text, const std::string& unit, double* out,
                   std::string* hint);

} // namespace filterhost

#endif
