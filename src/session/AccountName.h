#pragma once
#include <QString>

// The shop account name in a cookie string: the value of "tracknick", else
// "_nk_", else "lgc", each up to the next ";" and copied without decoding.
// A cookie that stands last without ";" gives nothing, and the next name is
// tried; empty when none gives a value.
QString accountNameFromCookies(const QString &sessionCookies);
