#pragma once
// Socket and resolver errors in the Windows Sockets numbering that the status texts
// use ("10061:Connection refused"), whatever the platform's own numbers.
#include <string>

// The Windows Sockets error number of the same meaning as a native errno value
// (ECONNREFUSED gives 10061); an errno without such a row is returned unchanged.
int SocketErrorCode(int nativeError);

// "10061:Connection refused" for a code of the table, "Unknown Error No. " + code for
// any other, "" for 0.
std::string SocketErrorTableText(int code);
