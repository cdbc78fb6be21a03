#include "web/Charset.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <thread>

namespace {

using namespace Qt::StringLiterals;

struct DecodeCase {
    const char *name;
    QByteArray bytes;
    QString expected;
};

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class GbkDecodeTest : public ::testing::TestWithParam<DecodeCase> {};
TEST_P(GbkDecodeTest, Decodes) { EXPECT_EQ(Charset::decodeGbk(GetParam().bytes), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, GbkDecodeTest, ::testing::Values(
    DecodeCase{"empty", QByteArray(), QString()},
    DecodeCase{"ascii", "<a href=\"x\">"_ba, u"<a href=\"x\">"_s},
    DecodeCase{"chinese", "\xD6\xD0\xCE\xC4"_ba, u"中文"_s},
    DecodeCase{"fullWidthPunctuation", "\xA3\xAC\xA1\xA3"_ba, u"，。"_s},
    DecodeCase{"invalidByteInMiddle", "\xD6\xD0\xFF\xCE\xC4"_ba, u"中\uFFFD文"_s},
    // A lead byte followed by ASCII: only the lead byte is lost.
    DecodeCase{"leadByteThenAscii", "a\x81<b>"_ba, u"a\uFFFD<b>"_s},
    DecodeCase{"leadByteCutAtEnd", "ab\xD6"_ba, u"ab\uFFFD"_s},
    DecodeCase{"onlyLeadByte", "\xD6"_ba, u"\uFFFD"_s},
    DecodeCase{"runOfInvalidBytes", "\xFF\xFF\xFF"_ba, u"\uFFFD\uFFFD\uFFFD"_s},
    DecodeCase{"nulBytesKept", QByteArray("a\0b", 3), QStringView(u"a\0b", 3).toString()},
    // Trail bytes reach down into ASCII letters; a byte below 0x40 never
    // belongs to a lead byte before it.
    DecodeCase{"trailByteIsAnAsciiLetter", "<\x81\x41>"_ba, u"<\u4E04>"_s},
    DecodeCase{"invalidByteThenLeadAndLetterTrail", "\xFF\x81\x41z"_ba, u"\uFFFD\u4E04z"_s},
    DecodeCase{"leadByteThenDigit", "\x81\x30\x81"_ba, u"\uFFFD0\uFFFD"_s},
    DecodeCase{"chineseLettersMarkupChinese", "\xD6\xD0" "ab<\xCE\xC4 x"_ba, u"中ab<文 x"_s}
), [](const auto &info) { return std::string(info.param.name); });

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};
TEST_P(Utf8DecodeTest, Decodes) { EXPECT_EQ(Charset::decodeUtf8(GetParam().bytes), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, Utf8DecodeTest, ::testing::Values(
    DecodeCase{"empty", QByteArray(), QString()},
    DecodeCase{"chinese", "\xE4\xB8\xAD\xE6\x96\x87"_ba, u"中文"_s},
    DecodeCase{"nonBmp", "\xF0\x9F\x98\x80"_ba, u"\U0001F600"_s},
    DecodeCase{"invalidByteInMiddle", "a\xFF" "b"_ba, u"a\uFFFDb"_s},
    DecodeCase{"badContinuation", "\xC3(x"_ba, u"\uFFFD(x"_s},
    DecodeCase{"cutAtEnd", "ok\xE4\xB8"_ba, u"ok\uFFFD"_s},
    DecodeCase{"overlongSlash", "\xC0\xAF"_ba, u"\uFFFD\uFFFD"_s},
    DecodeCase{"cutBeforeAscii", "\xE4\xB8" "a\xE6\x96\x87"_ba, u"\uFFFD\uFFFDa文"_s}
), [](const auto &info) { return std::string(info.param.name); });

// Sequences that are no UTF-8 (old 5- and 6-byte forms, values past
// U+10FFFF, over-long forms, encoded surrogates) become U+FFFD, one per
// byte, and never characters of their own; what follows is kept.
QString replacements(int n) { return QString(n, QChar(0xFFFD)); }

INSTANTIATE_TEST_SUITE_P(NotUtf8, Utf8DecodeTest, ::testing::Values(
    DecodeCase{"fiveByteForm", "\xF8\xA8\x98\xA0\xA2"_ba, replacements(5)},
    DecodeCase{"fiveByteFormBetweenText", "a\xF8\x88\x80\x80\x80" "b"_ba, u"a"_s + replacements(5) + u"b"_s},
    DecodeCase{"sixByteForm", "\xFC\x84\x80\x80\x80\x80"_ba, replacements(6)},
    DecodeCase{"justPastMaximum", "\xF4\x90\x80\x80"_ba, replacements(4)},
    DecodeCase{"fourByteLeadF5", "\xF5\x80\x80\x80"_ba, replacements(4)},
    DecodeCase{"fourByteLeadF7", "\xF7\xBF\xBF\xBF"_ba, replacements(4)},
    DecodeCase{"highSurrogate", "\xED\xA0\x80"_ba, replacements(3)},
    DecodeCase{"lowSurrogate", "\xED\xBF\xBF"_ba, replacements(3)},
    DecodeCase{"overlongThreeBytes", "\xE0\x80\xAF"_ba, replacements(3)},
    DecodeCase{"overlongFourBytes", "\xF0\x80\x80\xAF"_ba, replacements(4)},
    DecodeCase{"cutSequenceBeforeAFiveByteForm", "\xE4\xB8\xF8\x88\x80\x80\x80"_ba, replacements(7)},
    DecodeCase{"chineseAroundASixByteForm", "\xE4\xB8\xAD\xFD\xBF\xBF\xBF\xBF\xBF\xE6\x96\x87"_ba,
               u"中"_s + replacements(6) + u"文"_s},
    DecodeCase{"largestCodePoint", "\xF4\x8F\xBF\xBF"_ba, u"\U0010FFFF"_s},
    DecodeCase{"emojiBetweenText", "a\xF0\x9F\x91\x8D\xF0\x9F\x98\x80z"_ba, u"a\U0001F44D\U0001F600z"_s}
), [](const auto &info) { return std::string(info.param.name); });

TEST(Charset, NoCodePointBeyondUnicodeBecomesABogusPair)
{
    // A 4-byte charset that takes any 31-bit value: past U+10FFFF and
    // surrogates are no characters, whatever the charset allows.
    const QByteArray ucs4("\x00\x11\x00\x00" "\x00\x00\x00\x41" "\x7F\x00\x00\x00" "\x00\x00\xD8\x00"
                          "\x00\x01\xF6\x00", 20);
    EXPECT_EQ(Charset::decode(ucs4, "UCS-4BE"), u"\uFFFDA\uFFFD\uFFFD\U0001F600"_s);
}

TEST(Charset, EncodedSurrogateIsNotPassedThrough)
{
    const QString s = Charset::decodeUtf8("\xED\xA0\x80z"_ba);
    EXPECT_TRUE(s.endsWith(u'z'));
    for (QChar c : s)
        EXPECT_FALSE(c.isSurrogate()) << "decoder produced a lone surrogate";
}

QString sampleText(qsizetype minUnits)
{
    QString text;
    int i = 0;
    while (text.size() < minUnits) {
        text += u"<tr><td class=\"title\">夏季新款 男装 T恤 编号"_s + QString::number(i)
            + u"</td><td>￥59.00</td><td>库存：12，已售 3 件。</td></tr>\r\n"_s;
        ++i;
    }
    return text;
}

TEST(Charset, LargeGbkPageDecodesWhole)
{
    const QString text = sampleText(170 * 1024);
    const QByteArray gbk = Charset::encodeGbk(text);
    ASSERT_GT(gbk.size(), 200 * 1024);
    EXPECT_EQ(Charset::decodeGbk(gbk), text);
}

TEST(Charset, BadBytesScatteredThroughLargePageKeepEverythingElse)
{
    const QString text = sampleText(60 * 1024);
    QByteArray gbk = Charset::encodeGbk(text);
    // Replace every CR byte (ASCII, so never inside a double-byte char).
    gbk.replace('\r', '\xFF');
    QString expected = text;
    expected.replace(u'\r', u'\uFFFD');
    EXPECT_EQ(Charset::decodeGbk(gbk), expected);
}

// ASCII runs and double-byte runs are found sixteen bytes at a time: every
// run length around a block's edge, with trail bytes that are ASCII
// letters ('丄' is 81 41) among the double-byte ones.
TEST(Charset, RunsOfEveryLengthAroundBlockEdges)
{
    for (int ascii = 0; ascii <= 40; ++ascii) {
        for (int wide = 0; wide <= 20; ++wide) {
            QByteArray gbk(ascii, 'a');
            QString expected(ascii, u'a');
            for (int w = 0; w < wide; ++w) {
                gbk += (w % 2) ? QByteArray("\x81\x41") : QByteArray("\xB1\xA6");
                expected += (w % 2) ? u"丄"_s : u"宝"_s;
            }
            gbk += "<x";
            expected += u"<x"_s;
            ASSERT_EQ(Charset::decodeGbk(gbk), expected) << ascii << " ASCII bytes, " << wide << " characters";
        }
    }
}

TEST(Charset, GbkEncoding)
{
    EXPECT_EQ(Charset::encodeGbk(u"中文 abc"_s), "\xD6\xD0\xCE\xC4 abc"_ba);
    EXPECT_EQ(Charset::encodeGbk(QString()), QByteArray());
    // Not in GBK: one "?" per character, a surrogate pair included.
    EXPECT_EQ(Charset::encodeGbk(u"a\U0001F600b"_s), "a?b"_ba);
    EXPECT_EQ(Charset::encodeGbk(u"\xDC00x\xD800"_s), "?x?"_ba);
}

TEST(Charset, EncodingGrowsItsBuffer)
{
    // UTF-8 needs three bytes per CJK unit, more than the first guess.
    QString text;
    for (int i = 0; i < 5000; ++i)
        text += u"汉字"_s;
    EXPECT_EQ(Charset::encode(text, "UTF-8"), text.toUtf8());
}

TEST(Charset, UnknownCharsetFallsBackToUtf8)
{
    EXPECT_EQ(Charset::decode("\xE4\xB8\xAD"_ba, "NO-SUCH-CHARSET"), u"中"_s);
    EXPECT_EQ(Charset::encode(u"中"_s, "NO-SUCH-CHARSET"), "\xE4\xB8\xAD"_ba);
}

TEST(Charset, LocaleCharsetKeepsChinese)
{
    const char *name = Charset::localeCharset();
    ASSERT_NE(name, nullptr);
    EXPECT_STRNE(name, "ANSI_X3.4-1968");
    const QString text = u"导出 ItemList 宝贝"_s;
    EXPECT_EQ(Charset::decodeLocale(Charset::encodeLocale(text)), text);
}

TEST(Charset, ConvertersAreUsablePerThread)
{
    const QByteArray gbk = Charset::encodeGbk(sampleText(4096));
    const QString expected = Charset::decodeGbk(gbk);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (Charset::decodeGbk(gbk) != expected || Charset::decodeUtf8("\xE4\xB8\xAD"_ba) != u"中"_s)
                    ++mismatches;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Charset, ConverterStateDoesNotLeakBetweenCalls)
{
    // A call that ends on a cut sequence must not affect the next one.
    EXPECT_EQ(Charset::decodeGbk("x\xD6"_ba), u"x\uFFFD"_s);
    // "\xD6y" would be one GBK character if the lead byte were kept.
    EXPECT_EQ(Charset::decodeGbk("yz"_ba), u"yz"_s);
}

} // namespace
