#pragma once
// Byte <-> text conversions through iconv. Decoding never fails: invalid
// or cut-off sequences become U+FFFD and the rest is decoded. Encoding puts
// "?" where the target charset has no character.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace Charset {

// Any charset name iconv knows ("GBK", "UTF-8", ...). An unknown name
// falls back to UTF-8 with a diagnostic.
QString decode(QByteArrayView bytes, const char *charset);
QByteArray encode(QStringView text, const char *charset);

// The marketplace's charset (code page 936).
QString decodeGbk(QByteArrayView bytes);
QByteArray encodeGbk(QStringView text);

QString decodeUtf8(QByteArrayView bytes);

// The charset of the user's locale, for files a person reads. A plain
// ASCII ("C"/POSIX) locale counts as UTF-8 so Chinese text is not lost.
const char *localeCharset();
QString decodeLocale(QByteArrayView bytes);
QByteArray encodeLocale(QStringView text);

} // namespace Charset
