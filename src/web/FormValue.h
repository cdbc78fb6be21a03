#pragma once
// Values of the marketplace's forms as a browser posts them from its pages,
// which are GBK: every form a worker fills in from a page goes through here,
// so all of them post a value alike.

#include <QString>
#include <QStringView>

// The text with each character that GBK lacks written as a character
// reference ("&#128512;"), as a browser writes it into a form it posts from
// a GBK page: the marketplace shows the character instead of a "?". Half a
// surrogate pair is no character and becomes "&#65533;".
QString withReferencesOutsideGbk(QStringView text);

// A value a page's form carries (an attribute's text as the page writes it)
// as a browser posts it: read as the characters it stands for ("A&amp;B" is
// "A&B"), a character GBK lacks as its reference, then percent-encoded in
// GBK. Encoded like this, nothing in a value can add a pair of its own.
QString postedFormValue(QStringView attribute);
