#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

// The painter needs a QGuiApplication for its fonts; the offscreen platform
// needs no display.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
