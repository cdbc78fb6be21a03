#include "Hostile.h"

namespace marketsim {

namespace {

using namespace std::string_literals;

// U+FDD0 and U+FDD1 stand for the raw bytes 0x81 (a GBK lead byte without
// its trail) and 0xFF (never a GBK byte); utf8ToGbk writes them as such.
const std::string kGbkLead = "\xEF\xB7\x90";
const std::string kGbkNever = "\xEF\xB7\x91";
const std::string kRlo = "\xE2\x80\xAE"; // right-to-left override
const std::string kRlm = "\xE2\x80\x8F"; // right-to-left mark
const std::string kLri = "\xE2\x81\xA6"; // left-to-right isolate

std::string repeatTo(const std::string &unit, std::size_t size)
{
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size)
        out += unit;
    out.resize(size);
    return out;
}

std::vector<std::string> makeStrings()
{
    return {
        // Look-alike marketplace links, with and without scheme, ending at a
        // quote as links in a page do.
        "rate-taobao.com/remarkBuyer.jhtml?tradeID=1&bvx_link=1\"",
        "rate.taobao.com.evil.example/remarkBuyer.jhtml?tradeID=2\"",
        "https://rate.taobao.com.evil.example/remarkBuyer.jhtml?tradeID=3\"",
        "http://rate-taobao.com/remarkBuyer.jhtml?tradeID=4\"",
        "rateXtaobao.com/remarkBuyer\"",
        "https://rate.taobao.com@evil.example/remarkBuyer.jhtml\"",
        "https://rate.taobao.com\\@evil.example/remarkBuyer.jhtml\"",
        "//evil.example/remarkBuyer.jhtml?tradeID=5\"",
        "\\/\\/evil.example\\/remarkBuyer.jhtml\\\"",
        "sell.taobao.com.evil.example/auction/merchandise/auction_list.htm",
        "https://item.taobao.com.evil.example/item.htm?id=1",
        "smReturn:\"https://evil.example/steal?c=\"",
        "<script>window.location.href='https://evil.example/'</script>",
        "<a href=\"https://evil.example/\">x</a><input name='_tb_token_' type='hidden' value='bvx_token'>",
        "name='_tb_token_' type='hidden' value='bvx_token'",
        // Line breaks: header and ini injection.
        "a\r\nSet-Cookie: bvx=1\r\n",
        "\r\n\r\nHTTP/1.1 200 OK\r\n\r\n<html>bvx</html>",
        "line\nfn=../bvx.sh\nint=999",
        "\r",
        // Quotes of both kinds and escapes.
        "\"",
        "'",
        "a\"b'c\\\"d\\'e",
        "\\",
        "trailing backslash\\",
        "\\u0022\\x27",
        // Form and URL syntax.
        "&bvx=1",
        "x=1&bvx_event=1&event_submit_do_delete=1",
        "=&=&bvx&=",
        "%",
        "%2",
        "%26bvx%3D1",
        "%00%0d%0a",
        "#bvx",
        "?bvx=1",
        "a+b c",
        "{tbtoken}",
        "&_tb_token_=bvx&selectedIds=1",
        "%E4%B8%AD%E6%96%87",
        // The update reply's own markers.
        "</str><fn>bvx.sh</fn><int>999</int>",
        // File names and paths.
        "../../bvx.sh",
        "..\\..\\bvx.bat",
        "/tmp/bvx",
        "kwdba.dat",
        "tvReg.ini",
        "qt.conf",
        "@Rect(1 2 3 4)",
        "@Variant(\\0\\0\\0\\x7f)",
        // Spreadsheet formulas.
        "=cmd|' /C calc'!A0",
        "  =1+1",
        "+1",
        "-1",
        "@SUM(1)",
        // Markup.
        "</td></tr></table><table><tr><td>",
        "<!--",
        "</script><script>",
        "]]>",
        // NUL and control characters.
        "a\0b"s,
        "\0"s,
        "\x01\x02\x07\x08\x0b\x0c\x1b[31m\x7f",
        "\t",
        // Right-to-left marks.
        kRlo + "moc.oabuat.etar",
        kRlm + kLri + "宝贝" + kRlo,
        // Bytes that are no GBK.
        kGbkLead + "\"",
        kGbkNever,
        "宝贝" + kGbkLead,
        kGbkLead,
        // Long strings.
        std::string(65536, 'x'),
        repeatTo("rate-taobao.com/remarkBuyer\"&bvx=1", 65536),
        // Blank ones.
        "",
        "   ",
    };
}

} // namespace

HostileCorpus::HostileCorpus(std::uint64_t seed) : seed_(seed), state_(seed ^ 0x4B1D0C0DEULL) {}

std::uint64_t HostileCorpus::next()
{
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

const std::vector<std::string> &HostileCorpus::strings()
{
    static const std::vector<std::string> s = makeStrings();
    return s;
}

const std::vector<std::string> &HostileCorpus::tokenTails()
{
    // No quotes, blanks, ';' or ',': the token also travels as a cookie and
    // in single-quoted attributes.
    static const std::vector<std::string> t = {"&bvx=1", "%26bvx%3D1", "#bvx", "+/?bvx=", "{tbtoken}", "%", "=&bvx_t=",
                                               "..%2F", "&_tb_token_=bvx"};
    return t;
}

std::string HostileCorpus::text()
{
    const auto &all = strings();
    return all[next() % all.size()];
}

std::string HostileCorpus::id(const std::string &digits)
{
    std::string tail = text();
    if (tail.size() > 2048)
        tail.resize(2048);
    return digits + tail;
}

std::string HostileCorpus::tokenTail()
{
    const auto &all = tokenTails();
    return all[next() % all.size()];
}

std::string HostileCorpus::versionNumber()
{
    static const std::vector<std::string> numbers = {"202", "202abc", " 203 ", "99999999999999999999", "-1", "0x200",
                                                     "2.02", ""};
    return numbers[next() % numbers.size()];
}

void makeShopHostile(Shop &shop, HostileCorpus &corpus)
{
    shop.rewriteTexts([&corpus] { return corpus.text(); });
}

void makeTradesHostile(TradeBook &trades, HostileCorpus &corpus)
{
    trades.rewriteTexts([&corpus] { return corpus.text(); }, [&corpus](const std::string &digits) { return corpus.id(digits); });
}

} // namespace marketsim
