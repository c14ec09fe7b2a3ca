// The exporter: the session and the transport below it.
#include "session/login.h"
#include "transport/socket.h"
