#include "transport/UUCodec.h"
