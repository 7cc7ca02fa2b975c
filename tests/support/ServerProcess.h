#pragma once
// A test server that /usr/bin/python3 runs from a script in tests/support, with a
// temporary folder of its own (passed as --folder). The constructor returns once the
// server listens: it then writes its port to FOLDER/port. The destructor stops it by
// its PID (SIGTERM, then SIGKILL); so does the kernel when the test process dies.
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <string>
#include <vector>

// The process gets SIGTERM when the test process dies, also without its destructors: a
// server left behind would hold the test's output open, and ctest would wait for it
// until its time-out.
void EndWithTheTest(QProcess& process);
// Stops a started process by its PID: SIGTERM, then SIGKILL when it has not ended
// within 10 s. Nothing to do when it is not running.
void StopProcess(QProcess& process);

class ServerProcess {
public:
    ServerProcess(const QString& script, const QStringList& arguments);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t Port() const { return port_; }
    QString Folder() const { return folder_.path(); }
    QString FilePath(const QString& name) const { return folder_.filePath(name); }
    // The bytes of a file in the folder; empty when it does not exist.
    std::string ReadFile(const QString& name) const;
    // The lines of such a file, without their line ends; none when it does not exist.
    std::vector<std::string> ReadLines(const QString& name) const;
    bool Running() const { return process_.state() != QProcess::NotRunning; }

private:
    void WaitUntilListening(const QString& script);

    QTemporaryDir folder_;
    QProcess process_;
    uint16_t port_ = 0;
};
