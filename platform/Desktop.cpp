/*
 * Hands addresses and folders to the desktop's handlers, and counts beeps in one counter for the
 * whole process.
 */
#include "platform/Desktop.h"

#include "platform/Paths.h"
#include "platform/Text.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <filesystem>

namespace platform {
namespace {
int beeps = 0;
}

void OpenUrl(const std::string& url)
{
    QDesktopServices::openUrl(QUrl(ToQString(url)));
}

void OpenFolder(const std::string& name)
{
    std::error_code ec;
    // Resolve() keeps a relative name relative, while a file URL needs the full path.
    const auto folder = std::filesystem::absolute(Resolve(name), ec);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

void Beep()
{
    ++beeps;
    QApplication::beep();
}

int BeepCount()
{
    return beeps;
}

} // namespace platform
