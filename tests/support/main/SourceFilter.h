#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The test builds compile several test sources into one program; CTest runs it once per
// source with ZARVI_TEST_SOURCE naming the source, and only that source's tests run. Call
// after InitGoogleTest (which registers the parameterised tests). A filter given on the
// command line stands as given. False when no test of the named source is in the program.
inline bool KeepToTestSource()
{
    const char *source = std::getenv("ZARVI_TEST_SOURCE");
    if (source == nullptr || *source == '\0' || GTEST_FLAG_GET(filter) != "*")
        return true;
    const auto ownSource = [source](const char *file) {
        const char *slash = std::strrchr(file, '/');
        return std::strcmp(slash != nullptr ? slash + 1 : file, source) == 0;
    };
    std::string filter;
    const testing::UnitTest *unit = testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const testing::TestSuite *suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j) {
            const testing::TestInfo *info = suite->GetTestInfo(j);
            if (!ownSource(info->file()))
                continue;
            if (!filter.empty())
                filter += ':';
            filter += std::string(suite->name()) + '.' + info->name();
        }
    }
    if (filter.empty()) {
        std::fprintf(stderr, "no test of %s in this program\n", source);
        return false;
    }
    GTEST_FLAG_SET(filter, filter);
    return true;
}
