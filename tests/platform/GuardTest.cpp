/*
 * Checks that an exception thrown in a guarded button handler ends up as an error box with its
 * text, and goes no further.
 */
#include "platform/Exception.h"
#include "platform/Guard.h"
#include "tests/support/WorkingFolder.h"

#include <QPushButton>
#include <QTest>

class GuardTest : public WorkingFolderTest {};

TEST_F(GuardTest, ErrorLeavingAHandlerIsShownAndTheProgramCarriesOn)
{
    QPushButton button;
    int runs = 0;
    QObject::connect(&button, &QPushButton::clicked, &button, platform::GuardedSlot([&] {
        ++runs;
        throw platform::Exception("Connection refused");
    }));
    QTest::mouseClick(&button, Qt::LeftButton);
    // The second click shows that the connection survived the first throw.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(errorBoxes, (std::vector<std::string>{"Connection refused", "Connection refused"}));
}
