// The exporter reaches routers through the session, never the protocol itself.
#include "session/router_session.h"
#include "protocol/protocol.h"
