#pragma once
// Page text as the seller reads it. A page writes some characters of its
// texts as character references ("&amp;", "&quot;", "&#39;", "&#x4E2D;"):
// every reader that shows a page's text (a title, a buyer's nick, a notice)
// takes it through here, once, right where it cuts the text out.

#include <QString>
#include <QStringView>

// The text with every character reference replaced by its character:
// named ones of HTML's set, decimal and hexadecimal ones, each ended by
// ";". One pass: the "&amp;lt;" of a page reads "&lt;". A reference to no
// character (0, a surrogate, past U+10FFFF) reads U+FFFD; an "&" that
// starts no known reference stays as it is.
QString htmlText(QStringView html);

// GetStrBetween's result, read as page text with htmlText.
QString GetTextBetween(QStringView Str, QStringView StartStr, QStringView EndStr);
