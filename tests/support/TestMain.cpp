// Test entry: a real QApplication on the offscreen platform. Discovery at build time
// runs the binary without ctest's environment, so the platform is chosen here.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // No blank in the name: temporary folders are named after it and end up in D-Bus addresses.
    QApplication::setApplicationName(QStringLiteral("velmora-postvane-tests"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
