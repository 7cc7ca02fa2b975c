#include "transport/SmtpClient.h"
