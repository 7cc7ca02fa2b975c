#include "transport/SockClient.h"
