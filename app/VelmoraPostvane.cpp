#include "app/VelmoraPostvane.h"

#include "addressbook/emaileditform.h"
#include "addressbook/emailform.h"
#include "app/VelmoraFarreach.h"
#include "compose/emailcomposeform.h"
#include "incomingmail/incomingmailform.h"
#include "platform/Guard.h"
#include "platform/WorkingFolder.h"
#include "settings/setupform.h"
#include "transport/socket/SockClient.h"

#include <QApplication>

namespace {

template <typename Window>
void Create(std::unique_ptr<Window>& owner, Window*& instance)
{
    owner = std::make_unique<Window>();
    instance = owner.get();
}

} // namespace

TWindowSet::TWindowSet()
{
    Create(postvane_, f_postvane);
    Create(setup_, f_setup);
    Create(email_, f_email);
    // Lists the store and reads the account settings: after the setup window.
    Create(incoming_, f_incoming);
    Create(compose_, f_compose);
    Create(eaedit_, f_eaedit);
}

// Windows reach each other through the global pointers: clear them before any window
// goes, so that none calls on one already destroyed.
TWindowSet::~TWindowSet()
{
    f_eaedit = nullptr;
    f_compose = nullptr;
    f_incoming = nullptr;
    f_email = nullptr;
    f_setup = nullptr;
    f_postvane = nullptr;
}

// The name the desktop shows for the program. Only the application name is set: a
// display name would make Qt append it to every window's caption. The desktop file
// name ties the windows to the installed menu entry and its icon.
void SetApplicationTitle()
{
    QApplication::setApplicationName(QStringLiteral("Velmora Postvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral(VP_DESKTOP_ID));
}

int RunVelmoraPostvane(int argc, char** argv)
{
    QApplication app(argc, argv);
    SetApplicationTitle();
    try {
        platform::EnterWorkingFolder(platform::ChooseWorkingFolder(platform::ProcessEnvironment));
    } catch (const platform::Exception& error) {
        platform::ShowErrorBox(error.what());
        return 1;
    }
    // An error raised by a socket client's timer handler reaches the user like any other.
    TThreadTimer::SetErrorHandler(platform::ShowErrorBox);
    // Hidden windows stay alive; only closing the main window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    TWindowSet windows;
    f_postvane->show();
    f_postvane->OfferSetupOnFirstStart();
    return QApplication::exec();
}
