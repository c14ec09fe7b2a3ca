#include "sim/router.h"
#include "router.h"
#include "transport/socket.h"
#include <transport/socket.h>
#include "transport/byte_order.h"
#include <nlohmann/json.hpp>
#include "kaldex/version.h"
