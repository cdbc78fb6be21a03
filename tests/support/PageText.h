#pragma once
// Reading the simulator's pages in tests, on std::string (UTF-8) as the
// simulator's raw replies come: the program's own charset and marker helpers
// underneath, so tests read pages the way the program does.

#include <string>

namespace pagetext {

// GBK bytes as UTF-8; a byte that is not clean GBK fails the test.
std::string gbkToUtf8(const std::string &gbk);
// The text between the first start marker and the next end marker, ASCII
// case ignored; empty when either is missing.
std::string between(const std::string &text, const std::string &start, const std::string &end);
std::string trimmed(const std::string &s);
std::string lower(std::string s);
std::string upper(std::string s);

} // namespace pagetext
