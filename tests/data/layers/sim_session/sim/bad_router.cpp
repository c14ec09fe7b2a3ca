// The simulator knows nothing of the tool's session.
#include "session/router_session.h"
