# Precompiled headers: the library headers most sources of a target read
# (Qt, the standard library; gtest, cpp-httplib and nlohmann/json for the
# tests), parsed once per target instead of once per source. The test
# programs of one kind share one precompiled header.
#
# Off by default: a precompiled header is rebuilt, never byte for byte the
# same, in every build folder, and the compiler cache then misses every
# source that uses it, so a developer's clones would stop sharing objects.
# A machine without a warm cache (CI) gains from it: scripts/build.sh turns
# it on there.
option(BV_PCH "Precompile the common library headers (for builds without a warm compiler cache)" OFF)

set(BV_PCH_STD
  <algorithm> <atomic> <chrono> <functional> <map> <memory> <mutex> <optional> <set> <string> <utility> <vector>)
set(BV_PCH_QT_CORE
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QLoggingCategory> <QMutex>
  <QMutexLocker> <QObject> <QString> <QStringList> <QThread> <QTimer> <QUrl> <QVariant>)
set(BV_PCH_QT_WIDGETS
  <QCheckBox> <QComboBox> <QHBoxLayout> <QLabel> <QLineEdit> <QPlainTextEdit> <QPushButton> <QVBoxLayout>
  <QWidget>)
set(BV_PCH_TESTS
  <gtest/gtest.h> <httplib.h> <nlohmann/json.hpp> <QCoreApplication> <QElapsedTimer> <QProcess>
  <QRegularExpression> <QTemporaryDir> <thread>)

# bv_precompile(TARGET header...): TARGET precompiles the headers.
function(bv_precompile target)
  if(BV_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# bv_precompile_reuse(TARGET FROM): TARGET uses FROM's precompiled header
# (both must be compiled with the same definitions and options).
function(bv_precompile_reuse target from)
  if(BV_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
