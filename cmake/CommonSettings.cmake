# One interface target with the language standard, the warnings and the
# strict Qt defines; every target of ours links it.
add_library(bv_settings INTERFACE)
target_compile_features(bv_settings INTERFACE cxx_std_20)
target_compile_options(bv_settings INTERFACE -Wall -Wextra -Wpedantic)
# GCC 12 reports overlapping copies inside libstdc++'s std::string
# concatenation at -O3 where there are none (a known false alarm).
target_compile_options(bv_settings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(BV_WERROR)
  target_compile_options(bv_settings INTERFACE -Werror)
endif()
target_compile_definitions(bv_settings INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_FOREACH
  QT_NO_KEYWORDS
  QT_USE_QSTRINGBUILDER
  SQLITE_HAS_CODEC)
