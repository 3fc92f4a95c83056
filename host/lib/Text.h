// Small text helpers of the host library.
#ifndef FILTERHOST_TEXT_H
#define FILTERHOST_TEXT_H

#include <string>

namespace filterhost {

// x and y are equal but for the case of ASCII letters.
bool SameTextIgnoringCase(const std::string& x, const std::string& y);

// s without the white space at its two ends.
std::string Trim(const std::string& s);

// Where the text of an XML document comes from: our own strings and the command
// line (UTF-8, every byte kept) or the plug-in's windows (8-bit ANSI text, read as
// Latin-1).
enum class XmlSource { Utf8, Ansi };

// s as the content of an XML element or of a quoted attribute: <, >, & and " as
// entities. ANSI text also has each control character as a space and each byte
// from 0x80 as a character reference.
std::string EscapeXml(const std::string& s, XmlSource source = XmlSource::Utf8);

} // namespace filterhost

#endif
