#pragma once
// A dialogue for the scripted servers (ScriptedServer, TlsPeer), put together from
// named pieces: the greeting, the login, the goodbye.
#include <initializer_list>
#include <string>
#include <vector>

using Script = std::vector<std::string>;

inline Script Join(std::initializer_list<Script> pieces)
{
    Script script;
    for (const Script& piece : pieces)
        script.insert(script.end(), piece.begin(), piece.end());
    return script;
}
