#include "tests/support/ScriptedServer.h"
