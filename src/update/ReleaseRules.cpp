#include "update/ReleaseRules.h"

#include <QChar>
#include <QList>

namespace {

using namespace Qt::StringLiterals;

// The longest name a Linux file system takes, in bytes.
constexpr qsizetype kMaxNameBytes = 255;

bool isControlOrFormat(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:      // C0, DEL, C1
    case QChar::Other_Format:       // bidirectional marks, zero-width characters
    case QChar::Other_Surrogate:    // a half pair
    case QChar::Separator_Line:     // U+2028
    case QChar::Separator_Paragraph: // U+2029
        return true;
    default:
        return false;
    }
}

// Names compared in ASCII case only: a file system tells other letters
// apart, so only these spellings name the same files.
QString asciiLower(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(char16_t(c.unicode() + (u'a' - u'A')));
    }
    return out;
}

} // namespace

QString ReleaseCheck::fileNameRefusal(const QString &fileName)
{
    if (fileName.isEmpty())
        return u"更新文件名为空"_s;
    // A half surrogate pair does not survive the way to UTF-8 and back.
    const QByteArray utf8 = fileName.toUtf8();
    if (QString::fromUtf8(utf8) != fileName)
        return u"更新文件名不是有效的文本"_s;
    for (const char32_t c : fileName.toUcs4()) {
        if (isControlOrFormat(c))
            return u"更新文件名含控制字符或格式字符 U+"_s + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
    }
    if (utf8.size() > kMaxNameBytes)
        return u"更新文件名过长"_s;
    if (fileName.contains(u'/') || fileName.contains(u'\\'))
        return u"更新文件名含路径分隔符: "_s + fileName;
    if (fileName.contains(u".."_s))
        return u"更新文件名含\"..\": "_s + fileName;
    if (fileName.startsWith(u'.'))
        return u"更新文件名以点开头: "_s + fileName;

    const QString lower = asciiLower(fileName);
    // The database file (and the name an older delivery used) with its
    // journal and side files: the seller's settings and items.
    const bool database = lower.startsWith(u"kwdba.dat"_s) || lower.startsWith(u"kwdb.dat"_s);
    // What the program writes or reads in its folder (window.json: the
    // window's placement); qt.conf would tell Qt where to load its plugins
    // from.
    static const QList<QString> kept = {
        asciiLower(QString::fromLatin1(kIniFileName)), asciiLower(QString::fromLatin1(kNewsFileName)),
        u"window.json"_s, u"qt.conf"_s, u"qt6.conf"_s, u"log"_s, u"browserprofile"_s};
    if (database || kept.contains(lower))
        return u"更新文件名是本软件的数据文件: "_s + fileName;
    return {};
}

QByteArray ReleaseCheck::signedMessage(int versionNumber, const QString &fileName, const QString &sha256Lower,
                                       qint64 size, const QString &versionText)
{
    return "brindlevoxtar\n" + QByteArray::number(versionNumber) + '\n' + fileName.toUtf8() + '\n'
        + sha256Lower.toUtf8() + '\n' + QByteArray::number(size) + '\n' + versionText.toUtf8();
}
