#include "transport/ExStrings.h"
