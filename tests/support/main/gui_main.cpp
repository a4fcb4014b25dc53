/*
 * Runs the GUI tests under a QApplication, limited to the tests of one source when one is named.
 */
#include <QApplication>
#include <gtest/gtest.h>

#include "SourceFilter.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Ends with 1 when the program holds no test of the named source.
    if (!KeepToTestSource())
        return 1;
    return RUN_ALL_TESTS();
}
