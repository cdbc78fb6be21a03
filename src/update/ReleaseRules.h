#pragma once
// What a release must be, shared by the program and the maker's signing
// tool (tools/release-sign), so that the tool never signs a release the
// program would refuse: the rule for its file name and the exact bytes its
// signature covers. Qt Core only.

#include <QByteArray>
#include <QString>

namespace ReleaseCheck {

// The version of this program: the number compared with a release's
// signed number, and the text shown for it.
constexpr int kRunningVersion = 201;
inline constexpr char16_t kRunningVersionText[] = u"2.01";

constexpr char kNewsFileName[] = "talvenstrup_news.txt";
constexpr char kIniFileName[] = "tvReg.ini";

// Why a file name may not be written into the program's folder; empty when
// it may. Refused: an empty or overlong name, a path separator, "..", a
// leading dot, control and format characters (line breaks, bidirectional
// marks) or text that is no valid Unicode, and every name the program
// itself keeps or reads in its folder (the database files with their side
// files, tvReg.ini, the release notes, the window's placement, qt.conf, the
// Log and BrowserProfile folders). The program itself may be replaced.
QString fileNameRefusal(const QString &fileName);

// The exact bytes the maker signs: "brindlevoxtar", the version number, the
// file name, the SHA-256 in lower-case hex, the size and the version text,
// each on a line of its own (LF), UTF-8.
QByteArray signedMessage(int versionNumber, const QString &fileName, const QString &sha256Lower, qint64 size,
                         const QString &versionText);

} // namespace ReleaseCheck
