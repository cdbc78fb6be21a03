#include "TestSupport.h"

#include <QtGlobal>

namespace testsupport {

QString fixturesDir() { return qEnvironmentVariable("BV_FIXTURES"); }
QString sourceDir() { return qEnvironmentVariable("BV_SOURCE_DIR"); }

} // namespace testsupport
