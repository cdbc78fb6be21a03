/*
 * Prepares form values the way a browser posts them from a GBK page. withReferencesOutsideGbk
 * walks the text one code point at a time and writes each character GBK cannot encode as a decimal
 * reference; postedFormValue first decodes the attribute's entities, then applies that, then GBK
 * percent-encoding.
 */
#include "web/FormValue.h"

#include "web/Charset.h"
#include "web/HtmlText.h"
#include "web/TBTools.h"

using namespace Qt::StringLiterals;

QString withReferencesOutsideGbk(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        qsizetype units = 1;
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text.at(i + 1));
            units = 2;
        } else if (c.isSurrogate()) {
            code = QChar::ReplacementCharacter; // half a pair is no character
        }
        const QStringView character = text.mid(i, units);
        const bool halfPair = c.isSurrogate() && units == 1;
        // ASCII is kept without a GBK test, so a literal "?" in the text never looks unencodable.
        if (code < 0x80 || (!halfPair && Charset::encodeGbk(character) != QByteArrayView("?")))
            out += character;
        else
            out += u"&#"_s + QString::number(quint32(code)) + u';';
        i += units;
    }
    return out;
}

QString postedFormValue(QStringView attribute) { return URLEncodeAnsi(withReferencesOutsideGbk(htmlText(attribute))); }
