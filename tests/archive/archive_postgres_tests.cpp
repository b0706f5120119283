// The archive behaviours against the real PostgreSQL server the test fixture started.
#include "tests/archive/archive_test_support.h"

using namespace tq3::test;

INSTANTIATE_TEST_SUITE_P(Postgres, ArchiveEngine, ::testing::Values("postgres"),
                         [](const auto& param) { return param.param; });
