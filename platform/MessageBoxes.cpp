/*
 * Each box first looks for an installed handler and lets it answer; without one, a modal box opens
 * over the active window and the call returns once the user closes it.
 */
#include "platform/MessageBoxes.h"

#include "platform/Text.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {
namespace {

// Being local to the function, the handler is constructed on first use, whatever the order in
// which other statics are set up.
TBoxHandler& Handler()
{
    static TBoxHandler handler;
    return handler;
}

} // namespace

void ShowErrorBox(const std::string& message)
{
    if (Handler()) {
        Handler()(TBoxKind::Error, message);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(), ToQString(message));
}

void ShowWarningBox(const std::string& message)
{
    if (Handler()) {
        Handler()(TBoxKind::Warning, message);
        return;
    }
    QMessageBox::warning(QApplication::activeWindow(), QApplication::applicationDisplayName(), ToQString(message));
}

bool AskYesNo(const std::string& question)
{
    if (Handler())
        return Handler()(TBoxKind::Question, question);
    // Only Yes gives true, so closing the box without a choice counts as No.
    return QMessageBox::question(QApplication::activeWindow(), QApplication::applicationDisplayName(), ToQString(question),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void SetMessageBoxHandlerForTesting(TBoxHandler handler)
{
    Handler() = std::move(handler);
}

} // namespace platform
