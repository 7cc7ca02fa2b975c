#include "platform/SecretStore.h"
