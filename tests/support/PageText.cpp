/*
 * Test helpers on std::string. Decoding goes through the program's GBK decoder and fails the test
 * on any replacement character, and marker extraction goes through GetStrBetween. Trimming handles
 * only space, tab, CR and LF, and the case changes touch ASCII letters only, so UTF-8 multibyte
 * sequences pass through unchanged.
 */
#include "PageText.h"

#include "web/Charset.h"
#include "web/TBTools.h"

#include <QString>
#include <gtest/gtest.h>

namespace pagetext {

std::string gbkToUtf8(const std::string &gbk)
{
    const QString text = Charset::decodeGbk(QByteArrayView(gbk.data(), qsizetype(gbk.size())));
    EXPECT_FALSE(text.contains(QChar::ReplacementCharacter)) << "the page is not clean GBK";
    return text.toStdString();
}

std::string between(const std::string &text, const std::string &start, const std::string &end)
{
    return GetStrBetween(QString::fromStdString(text), QString::fromStdString(start), QString::fromStdString(end))
        .toStdString();
}

std::string trimmed(const std::string &s)
{
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    // For "  ab\n", b is 2 and the last non-blank is at 3, so substr(2, 2) gives "ab"; an
    // all-blank string has already returned empty.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace pagetext
