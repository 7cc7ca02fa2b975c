#include "platform/Guard.h"

#include "platform/Text.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

namespace platform {
namespace {

std::function<void(const std::string&)>& ErrorBoxHandler()
{
    static std::function<void(const std::string&)> handler;
    return handler;
}

} // namespace

void ShowErrorBox(const std::string& message)
{
    if (ErrorBoxHandler()) {
        ErrorBoxHandler()(message);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                          ToQString(message));
}

void SetErrorBoxHandlerForTesting(std::function<void(const std::string&)> handler)
{
    ErrorBoxHandler() = std::move(handler);
}

void Guarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        ShowErrorBox(error.what());
    } catch (...) {
        ShowErrorBox("Unknown error");
    }
}

} // namespace platform
