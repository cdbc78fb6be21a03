#pragma once
// Small helpers shared by the tests.

#include <QString>

namespace testsupport {

// Folder of the fixtures under tests/fixtures.
QString fixturesDir();

// Source tree root (for schema.sql and the like).
QString sourceDir();

} // namespace testsupport
